#!/bin/sh
# Under xvfb-run: starts the installed window, waits up to 30 s for it to be shown, saves a
# screenshot to $1 and closes the window. Exits 0 when the window appeared.
norvi-assistant >"$HOME/window.out" 2>&1 &
pid=$!
found=1
for _ in $(seq 1 300); do
  if xdotool search --onlyvisible --name Norvi >/dev/null 2>&1; then found=0; break; fi
  sleep 0.1
done
sleep 1
import -window root "$1" 2>/dev/null
kill "$pid"
wait "$pid"
exit $found
