#!/usr/bin/env bash
# The real window program at rest, not connected: shown on the home page (the glow running) and
# hidden in the tray, under Xvfb with jwm as the tray host. For each phase it reports the
# program's processor time (utime+stime of all threads, /proc/PID/stat) as a share of one core,
# the precise run time of its threads (schedstat), how often a thread was put on a processor
# (wake-ups: schedstat's timeslices and the voluntary context switches of /proc/PID/task/*/status)
# and the X server's processor time; the load average is printed beside each figure.
# Processor time rather than wall clock, so the figures hold on a machine that is busy
# elsewhere. Two builds are measured in turn, round after round, when a second is given.
# Goals: hidden in the tray, at most 0.05 % of a core; shown and idle, at most 1 %.
#
# Usage: bench/tray_idle.sh [BUILD, default build/release] [BASELINE_BUILD] [SECONDS, default 60]
#                           [ROUNDS, default 3]
# Each build needs bin/norvi_assistant (a build with tests or benchmarks: the button's place is
# read once from the widget dump). The program runs in network, mount and PID namespaces of its
# own, with preferences and logs in a temporary folder.
set -uo pipefail
cd "$(dirname "$0")/.."
source bench/window_bench_lib.sh

builds=("$(cd "${1:-build/release}" && pwd)") || exit 1
[ -n "${2:-}" ] && builds+=("$(cd "$2" && pwd)")
SECONDS_EACH=${3:-60}
ROUNDS=${4:-3}
SETTLE=5
for b in "${builds[@]}"; do
    [ -x "$b/bin/norvi_assistant" ] || { echo "missing $b/bin/norvi_assistant" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "needs root (namespaces of its own for the program)" >&2; exit 1; }

work=$(mktemp -d)
trap 'bench_stop_app 2>/dev/null; bench_cleanup; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
bench_desktop "$work" || exit 1

# An install folder per build: the program with lib/ beside it, as installed.
for i in "${!builds[@]}"; do
    mkdir -p "$work/b$i/install/data" "$work/b$i/install/logs"
    cp "${builds[$i]}/bin/norvi_assistant" "$work/b$i/install/"
    [ -d "${builds[$i]}/bin/lib" ] && cp -r "${builds[$i]}/bin/lib" "$work/b$i/install/"
done

xvfb_ms() { bench_cpu_ms "$BENCH_XVFB"; }
results=$work/results
: >"$results"
for round in $(seq "$ROUNDS"); do
    for i in $(bench_round_order "$round" "${#builds[@]}"); do
        home=$work/b$i/home-$round
        bench_start_app "$home" "unshare -n" "$work/b$i/install/norvi_assistant" || exit 1
        bench_wait_until 30 bench_window_shown || { echo "build $i: no window" >&2; exit 1; }
        sleep "$SETTLE"
        x0=$(xvfb_ms)
        shown=$(bench_measure "$BENCH_APP_PID" "$SECONDS_EACH") || exit 1
        x1=$(xvfb_ms)
        echo "$i $round shown $shown $((x1 - x0))" >>"$results"
        bench_hide_window || { echo "build $i: the window did not hide" >&2; exit 1; }
        sleep "$SETTLE"
        x0=$(xvfb_ms)
        hidden=$(bench_measure "$BENCH_APP_PID" "$SECONDS_EACH") || exit 1
        x1=$(xvfb_ms)
        echo "$i $round hidden $hidden $((x1 - x0))" >>"$results"
        threads=$(ls "/proc/$BENCH_APP_PID/task" | wc -l)
        bench_stop_app
        printf 'round %d, build %d (%s): shown %s %% (load %s), hidden %s %% (load %s), %d threads\n' "$round" "$i" \
            "${builds[$i]}" "$(cut -d' ' -f2 <<<"$shown")" "$(cut -d' ' -f6 <<<"$shown")" \
            "$(cut -d' ' -f2 <<<"$hidden")" "$(cut -d' ' -f6 <<<"$hidden")" "$threads"
    done
done

echo
echo "Per phase over ${SECONDS_EACH} s (median of $ROUNDS rounds; cpu = utime+stime of all threads):"
printf '%-40s %-7s %9s %9s %11s %9s %10s %9s %s\n' build phase "cpu ms" "% core" "run ms" wake-ups "vol. csw" "Xvfb ms" "load (each round)"
for i in "${!builds[@]}"; do
    for phase in shown hidden; do
        awk -v b="$i" -v p="$phase" -v name="${builds[$i]}" '
            function med(a, n,   i, j, t) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
                                          return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
            $1 == b && $3 == p { n++; c[n] = $4; s[n] = $5; r[n] = $6 / 1e6; w[n] = $7; v[n] = $8; x[n] = $11; l = l (l ? "," : "") $9 }
            END { printf "%-40s %-7s %9.0f %9.3f %11.1f %9.0f %10.0f %9.0f %s\n", name, p, med(c, n), med(s, n), med(r, n), med(w, n), med(v, n), med(x, n), l }' "$results"
    done
done
