# Shared by the window benchmarks (tray_idle.sh, tunnel_idle.sh, soak.sh): an Xvfb with jwm as
# the tray host, the real norvi_assistant started in namespaces of its own and driven with real
# clicks and keys, and what /proc says about a process's processor time and wake-ups.
# Sourced; needs Xvfb, jwm, xdotool, xwininfo, xprop. Everything started here is remembered by
# pid in BENCH_PIDS and ended by bench_cleanup, and only that.

BENCH_PIDS=()
BENCH_TITLE="Norvi电商助手"
BENCH_HZ=$(getconf CLK_TCK)

bench_log() { printf '[bench] %s\n' "$*" >&2; }

# bench_round_order ROUND COUNT: the indexes 0..COUNT-1 in the order this round measures them;
# every other round the other way round, so a drift of the machine touches every build alike.
bench_round_order() {
    local i
    if (($1 % 2 == 0)); then
        for ((i = $2 - 1; i >= 0; i--)); do echo "$i"; done
    else
        for ((i = 0; i < $2; i++)); do echo "$i"; done
    fi
}

# bench_wait_until SECONDS COMMAND...: polls COMMAND every 0.1 s.
bench_wait_until() {
    local limit=$1 i
    shift
    for ((i = 0; i < limit * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

bench_cleanup() {
    local pid
    for pid in "${BENCH_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${BENCH_PIDS[@]}"; do
        bench_wait_until 5 bash -c "! kill -0 $pid 2>/dev/null" || kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    BENCH_PIDS=()
}

# bench_desktop DIR: an Xvfb of its own and jwm with its tray (Alt+F4 closes the focused window,
# as the title bar's close button does); exports DISPLAY.
bench_desktop() {
    local dir=$1 fd number
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 1024x900x24 -nolisten tcp >/dev/null 2>&1 &
    BENCH_PIDS+=($!)
    BENCH_XVFB=$!
    read -r -t 20 -u "$fd" number || { bench_log "Xvfb did not start"; return 1; }
    exec {fd}>&-
    export DISPLAY=":$number"
    unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
    cat >"$dir/jwmrc" <<'XML'
<?xml version="1.0"?>
<JWM>
  <Tray x="0" y="-1" height="32" autohide="off"><Dock/></Tray>
  <Key mask="A" key="F4">close</Key>
</JWM>
XML
    jwm -f "$dir/jwmrc" >/dev/null 2>&1 &
    BENCH_PIDS+=($!)
    BENCH_JWM=$!
    bench_wait_until 20 bash -c 'xprop -root | grep -q _NET_SUPPORTING_WM_CHECK' || {
        bench_log "jwm did not start"
        return 1
    }
    # The dock is the window of width 1 that jwm puts in its tray before any icon.
    bench_wait_until 20 bash -c "xwininfo -root -tree | grep -qE '\(has no name\): \(\)[[:space:]]+1x30\+'" || {
        bench_log "jwm's tray did not appear"
        return 1
    }
}

# The main window's id once it is viewable, else nothing.
bench_window_id() {
    local wid
    for wid in $(xdotool search --name "^$BENCH_TITLE\$" 2>/dev/null); do
        xwininfo -id "$wid" 2>/dev/null | grep -q IsViewable && { echo "$wid"; return 0; }
    done
    return 1
}
bench_window_shown() { bench_window_id >/dev/null; }
bench_window_hidden() { ! bench_window_id >/dev/null; }

# The tray icon's window: named after the program, with a class, at most 64 pixels square.
bench_tray_icon() {
    xwininfo -root -tree 2>/dev/null |
        awk '/"norvi_assistant": \("/ { split($0, a, /\) +/); split(a[2], s, /[x+]/); if (s[1] <= 64 && s[2] <= 64) { print $1; exit } }' |
        grep . || return 1
}

# Absolute x and y of a window's top left corner.
bench_window_origin() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}'
}

# bench_start_app HOME NETNS_COMMAND PROGRAM [VAR=VALUE...]: starts PROGRAM in private mount and
# PID namespaces, inside a network namespace (NETNS_COMMAND: "ip netns exec NAME" or "unshare
# -n"), with only the environment given here, as the window tests do: the namespace's first
# process is a shell that waits for the program. HOME holds config/, home/, run/ and, when
# present, trust/ and resolv.conf (bound over the system's). Sets BENCH_APP_PID (the program,
# as this shell sees it), BENCH_APP_NS (its PID namespace) and BENCH_APP_LAUNCHER.
bench_start_app() {
    local home=$1 netns=$2 program=$3
    shift 3
    mkdir -p "$home/config" "$home/home" "$home/run" && chmod 700 "$home/run"
    local script='d=$0; shift; ip link set lo up 2>/dev/null;
        [ -d "$d/trust" ] && { mount --bind "$d/trust" /etc/ssl/certs || exit 1; };
        [ -f "$d/resolv.conf" ] && { mount --bind "$d/resolv.conf" /etc/resolv.conf || exit 1; };
        env -i "$@" & wait $!'
    # shellcheck disable=SC2086
    $netns unshare -m -p --fork --mount-proc --propagation private sh -c "$script" "$home" \
        PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb HOME="$home/home" \
        XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" "$@" "$program" \
        >>"$home/window.out" 2>&1 &
    BENCH_APP_LAUNCHER=$!
    BENCH_PIDS+=($!)
    local name shell="" i
    name=$(basename "$program" | cut -c1-15)
    BENCH_APP_PID=""
    for ((i = 0; i < 100; i++)); do
        [ -n "$BENCH_APP_PID" ] && break
        sleep 0.1
        # ip netns exec execs unshare, whose forked child is the namespace's shell.
        [ -z "$shell" ] && shell=$(bench_children_named "$BENCH_APP_LAUNCHER" sh)
        [ -n "$shell" ] && BENCH_APP_PID=$(bench_children_named "$shell" "$name")
    done
    [ -n "$BENCH_APP_PID" ] || { bench_log "$program did not start"; return 1; }
    BENCH_APP_NS=$(readlink "/proc/$BENCH_APP_PID/ns/pid")
}

# bench_children_named PID COMM: the first child of PID's main thread called COMM.
bench_children_named() {
    local child
    for child in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
        [ "$(cat "/proc/$child/comm" 2>/dev/null)" = "$2" ] && { echo "$child"; return 0; }
    done
    return 1
}

# Processes in the PID namespace NS (as readlink /proc/PID/ns/pid names it) called COMM.
bench_ns_members() {
    local ns=$1 comm=$2 p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/ns/pid" 2>/dev/null)" = "$ns" ] || continue
        [ "$(cat "$p/comm" 2>/dev/null)" = "$comm" ] && echo "${p#/proc/}"
    done
}

# bench_stop_app: SIGTERM (the program's own teardown, sing-box first), then waits for the
# namespace to end.
bench_stop_app() {
    [ -n "${BENCH_APP_PID:-}" ] && kill -TERM "$BENCH_APP_PID" 2>/dev/null
    bench_wait_until 20 bash -c "! kill -0 $BENCH_APP_LAUNCHER 2>/dev/null" || kill -KILL "$BENCH_APP_LAUNCHER" 2>/dev/null
    wait "$BENCH_APP_LAUNCHER" 2>/dev/null
    BENCH_APP_PID=""
}

# Processor time of a process (all its threads, ended ones included) in ms, from utime+stime.
bench_cpu_ms() {
    [ -n "${1:-}" ] && [ -r "/proc/$1/stat" ] || return 1
    awk -v hz="$BENCH_HZ" '{printf "%d\n", ($14 + $15) * 1000 / hz}' "/proc/$1/stat"
}

# One line per live thread of the process: "tid run_ns timeslices voluntary_switches" (schedstat:
# time on a processor and how often the thread was put on one; status: voluntary switches).
bench_threads() {
    local t a b c v
    for t in /proc/$1/task/*; do
        read -r a b c 2>/dev/null <"$t/schedstat" || continue
        v=$(awk '$1 == "voluntary_ctxt_switches:" {print $2}' "$t/status" 2>/dev/null)
        echo "${t##*/} $a $c ${v:-0}"
    done
}

# bench_measure PID SECONDS: prints "cpu_ms cpu_percent run_ns wakeups voluntary load1 threads":
# the processor time the process used over SECONDS (utime+stime, all threads, ended ones
# included) and its share of one core; summed over the threads that lived through the whole
# period, their precise run time and wake-ups (timeslices, voluntary context switches); the load
# average at the end; the number of threads at the end.
bench_measure() {
    local pid=$1 seconds=$2 c0 c1 t0 t1
    c0=$(bench_cpu_ms "$pid") t0=$(bench_threads "$pid")
    sleep "$seconds"
    c1=$(bench_cpu_ms "$pid") t1=$(bench_threads "$pid")
    [ -n "$c0" ] && [ -n "$c1" ] || return 1
    awk -v c0="$c0" -v c1="$c1" -v s="$seconds" -v load="$(cut -d' ' -f1 /proc/loadavg)" '
        FNR == NR { r[$1] = $2; w[$1] = $3; v[$1] = $4; next }
        { n++ } ($1 in r) { run += $2 - r[$1]; wake += $3 - w[$1]; vol += $4 - v[$1] }
        END { printf "%d %.3f %d %d %d %s %d\n", c1 - c0, (c1 - c0) / (s * 10), run, wake, vol, load, n }' \
        <(echo "$t0") <(echo "$t1")
}

# bench_click X Y: a real left click at the screen position.
bench_click() { xdotool mousemove --sync "$1" "$2" click 1; }

# bench_hide_window: Alt+F4 on the main window; with a tray the program hides to it.
bench_hide_window() {
    local wid
    wid=$(bench_window_id) || return 1
    xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
    xdotool key alt+F4
    bench_wait_until 10 bench_window_hidden
}

# bench_show_window: a click on the tray icon brings the window back.
bench_show_window() {
    local icon
    icon=$(bench_tray_icon) || { bench_log "no tray icon"; return 1; }
    xdotool mousemove --window "$icon" 10 10 click 1
    bench_wait_until 10 bench_window_shown
}

# bench_button_offset PROGRAM DIR: where the connection button's centre lies relative to the
# main window's top left corner, read once from the program's widget dump (its test builds have
# one) in a start of its own, since the measured starts run without the dump's 100 ms timer.
# Prints "dx dy".
bench_button_offset() {
    local program=$1 dir=$2 wid origin offset
    mkdir -p "$dir"
    bench_start_app "$dir" "unshare -n" "$program" NORVI_TEST_WIDGET_DUMP="$dir/widgets.json" || return 1
    bench_wait_until 30 bench_window_shown || { bench_stop_app; return 1; }
    bench_wait_until 10 grep -q connectionAnimation "$dir/widgets.json"
    wid=$(bench_window_id)
    origin=$(bench_window_origin "$wid")
    sleep 0.3
    offset=$(python3 - "$dir/widgets.json" $origin <<'PY'
import json, sys
widgets = json.load(open(sys.argv[1]))
x0, y0 = int(sys.argv[2]), int(sys.argv[3])
for w in widgets:
    if w["name"] == "connectionAnimation":
        print(w["x"] + w["w"] // 2 - x0, w["y"] + w["h"] // 2 - y0)
        break
PY
)
    bench_stop_app
    [ -n "$offset" ] || return 1
    echo "$offset"
}

# bench_click_button "DX DY": clicks the connection button of the shown window.
bench_click_button() {
    local wid x y dx dy
    read -r dx dy <<<"$1"
    wid=$(bench_window_id) || return 1
    read -r x y <<<"$(bench_window_origin "$wid")"
    bench_click $((x + dx)) $((y + dy))
}

# bench_lab_client BUILD DIR: the tunnel lab's client install (client_install of
# tests/cli/e2e/client_steps.sh, sourced by the caller) with the window program under the
# product's name and its libraries, the lab's account imported with that build's norvictl.
# Sets BENCH_BUTTON_OFFSET to the connection button's offset ("dx dy"; bench_button_offset,
# its start kept in DIR). Runs in the caller's shell: client_install sets CLIENT_HOME and
# CLIENT_ENV there.
bench_lab_client() {
    local build=$1 dir=$2
    client_install "$build/bin" || return 1
    cp "$build/tests/bin/norvi_assistant_lab" "$CLIENT_HOME/install/norvi_assistant" || return 1
    if [ -d "$build/bin/lib" ]; then cp -r "$build/bin/lib" "$CLIENT_HOME/install/" || return 1; fi
    client_import_account --ipv6 on >/dev/null || { echo "import failed" >&2; return 1; }
    BENCH_BUTTON_OFFSET=$(bench_button_offset "$CLIENT_HOME/install/norvi_assistant" "$dir") ||
        { echo "could not find the connection button" >&2; return 1; }
}
