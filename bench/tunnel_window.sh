#!/usr/bin/env bash
# The real window program connected in the tunnel lab (two network namespaces, a VLESS+REALITY
# sing-box server, the demo account server; tests/cli/e2e/netns_lab.sh), under Xvfb with jwm as
# the tray host, clicked as a person would. Per start of the program:
# - connect and disconnect, each timed from the click to the log line that ends the operation
#   (the button then reads 已连接 or 未连接), reported as the design's own waits (connect: the
#   host's 1 s stability wait and the 3 s before the first status check; disconnect: the 1 s
#   after the stop) plus what the program adds, also against the waits as they ran (from the
#   program's log: Qt's coarse timers may end a wait up to 5 % early or late);
# - after the first connect, a page fetched through the tunnel, the window hidden to the tray
#   and, over SECONDS, the processor time (utime+stime of all threads) of the program, of its
#   sing-box guard and, apart, of sing-box, with the wake-ups of the program's threads. The
#   traffic panel samples every 2 s meanwhile, as designed.
# Two builds are measured in turn, round after round, when a second is given. Goals: connected
# and hidden at most 0.3 % of a core for the program; connect and disconnect at most 150 ms
# beyond the design's waits.
#
# Usage: bench/tunnel_window.sh [BUILD, default build/release] [BASELINE_BUILD] [SECONDS, default 60]
#                               [ROUNDS, default 2] [CYCLES per start, default 3]
# Each build needs tests/bin/norvi_assistant_lab, bin/norvictl, bin/demo_account_server and
# bin/data/sing-box-amd64. Root (namespaces, veth, TUN inside the lab's namespace only).
set -uo pipefail
cd "$(dirname "$0")/.."
HERE=$PWD
source bench/window_bench_lib.sh

builds=("$(cd "${1:-build/release}" && pwd)") || exit 1
[ -n "${2:-}" ] && builds+=("$(cd "$2" && pwd)")
SECONDS_EACH=${3:-60}
ROUNDS=${4:-2}
CYCLES=${5:-3}
SETTLE=5
CONNECT_FLOOR_MS=4000
DISCONNECT_FLOOR_MS=1000
for b in "${builds[@]}"; do
    for f in tests/bin/norvi_assistant_lab bin/norvictl bin/demo_account_server bin/data/sing-box-amd64; do
        [ -x "$b/$f" ] || { echo "missing $b/$f" >&2; exit 1; }
    done
done

NORVI_TEST_BIN_DIR=${builds[0]}/bin
LAB_ACCOUNT_SERVER=${builds[0]}/bin/demo_account_server
source tests/cli/e2e/netns_lab.sh
source tests/cli/e2e/client_steps.sh
lab_require_root || exit 1

work=$(mktemp -d)
cleanup() {
    bench_stop_app 2>/dev/null
    bench_cleanup
    lab_cleanup
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

lab_setup "${builds[0]}/bin/data/sing-box-amd64" || exit 1
lab_start_account_server || exit 1
bench_desktop "$work" || exit 1

# A client install (norvictl, sing-box, the window program under the product's name) and
# account per build, imported with that build's norvictl.
use_client() {
    CLIENT_HOME=$LAB_DIR/client-$1
    CLIENT_BIN=$CLIENT_HOME/install/norvictl
    CLIENT_ENV=(XDG_CONFIG_HOME="$CLIENT_HOME/config" HOME="$CLIENT_HOME/home" XDG_RUNTIME_DIR="$CLIENT_HOME/run")
}
offsets=()
for i in "${!builds[@]}"; do
    bench_lab_client "${builds[$i]}" "$work/offset-$i" || { echo "build $i failed" >&2; exit 1; }
    offsets[$i]=$BENCH_BUTTON_OFFSET
    mv "$LAB_DIR/client" "$LAB_DIR/client-$i"
done

# Nanoseconds since the epoch of the last log line of the client containing TEXT, and how many
# such lines there are.
log_lines() { cat "$CLIENT_HOME"/install/logs/*.log 2>/dev/null | grep -F -- "$1"; }
log_count() { log_lines "$1" | wc -l; }
log_time_ns() {
    local stamp
    stamp=$(log_lines "$1" | tail -n 1 | sed -n 's/.*TIME: \([0-9T:.-]*\) .*/\1/p')
    [ -n "$stamp" ] && date -d "${stamp/T/ }" +%s%N
}

# timed_click FIRST_TEXT DONE_TEXT WAIT_FROM WAIT_TO [FIXED_MS]: clicks the button and waits for
# one more DONE_TEXT line. Prints the ms from the click to that line, from the click to the
# operation's first line (FIRST_TEXT), and the design's waits as they ran: from the last
# WAIT_FROM line to the last WAIT_TO line (a timer's wait and the status call after it), plus
# FIXED_MS (the host's stability wait, a plain sleep).
timed_click() {
    local first=$1 done_text=$2 wait_from=$3 wait_to=$4 fixed=${5:-0} before wid x y dx dy t0 t_first t_done w0 w1
    before=$(log_count "$done_text")
    read -r dx dy <<<"${offsets[$current]}"
    wid=$(bench_window_id) || return 1
    read -r x y <<<"$(bench_window_origin "$wid")"
    xdotool mousemove --sync $((x + dx)) $((y + dy))
    t0=$(date +%s%N)
    xdotool click 1
    bench_wait_until 60 bash -c "[ \$(cat '$CLIENT_HOME'/install/logs/*.log | grep -cF -- '$done_text') -gt $before ]" ||
        return 1
    t_done=$(log_time_ns "$done_text") t_first=$(log_time_ns "$first")
    w0=$(log_time_ns "$wait_from") w1=$(log_time_ns "$wait_to")
    echo "$(((t_done - t0) / 1000000)) $(((t_first - t0) / 1000000)) $(((w1 - w0) / 1000000 + fixed))"
}

results=$work/results
: >"$results"
for round in $(seq "$ROUNDS"); do
    for i in $(bench_round_order "$round" "${#builds[@]}"); do
        current=$i
        use_client "$i"
        bench_start_app "$CLIENT_HOME" "ip netns exec $LAB_NS_CLIENT" "$CLIENT_HOME/install/norvi_assistant" || exit 1
        bench_wait_until 30 bench_window_shown || { echo "build $i: no window" >&2; exit 1; }
        # The controller's first status read, the delayed start-up probe.
        sleep "$SETTLE"
        for cycle in $(seq "$CYCLES"); do
            c=$(timed_click "[VpnService] 开始连接VPN..." "[VpnService] 连接操作完成" \
                "[VpnService] VPN进程启动命令已发送" "[VpnService] VPN状态验证 (0)" 1000) ||
                { echo "build $i: no connect" >&2; exit 1; }
            log_lines "VPN连接状态已更新为已连接" >/dev/null || { echo "build $i: connect failed" >&2; exit 1; }
            echo "$i $round connect $c" >>"$results"
            if ((cycle == 1)); then
                bench_wait_until 30 lab_fetch_page 2 || { echo "build $i: no page through the tunnel" >&2; exit 1; }
                bench_hide_window || { echo "build $i: the window did not hide" >&2; exit 1; }
                sleep "$SETTLE"
                sing_box=$(bench_ns_members "$BENCH_APP_NS" sing-box-amd64 | head -n 1)
                guard=$(bench_ns_members "$BENCH_APP_NS" norvi_assistant | grep -vx "$BENCH_APP_PID" | head -n 1)
                s0=$(bench_cpu_ms "$sing_box") g0=$(bench_cpu_ms "$guard")
                m=$(bench_measure "$BENCH_APP_PID" "$SECONDS_EACH") || exit 1
                s1=$(bench_cpu_ms "$sing_box") g1=$(bench_cpu_ms "$guard")
                samples=$(log_count "[TrafficPanel]")
                echo "$i $round hidden $m $((g1 - g0)) $((s1 - s0))" >>"$results"
                printf 'round %d, build %d: connected and hidden: %s %% of a core (load %s); guard %d ms, sing-box %d ms over %d s\n' \
                    "$round" "$i" "$(cut -d' ' -f2 <<<"$m")" "$(cut -d' ' -f6 <<<"$m")" $((g1 - g0)) $((s1 - s0)) "$SECONDS_EACH"
                bench_show_window || { echo "build $i: the window did not come back" >&2; exit 1; }
                sleep 2
            else
                sleep 3
            fi
            d=$(timed_click "[VpnService] 开始断开VPN..." "[VpnService] 断开操作完成" \
                "[VpnService] VPN进程停止成功" "[VpnService] VPN连接状态已更新为") ||
                { echo "build $i: no disconnect" >&2; exit 1; }
            echo "$i $round disconnect $d" >>"$results"
            printf 'round %d, build %d, cycle %d: connect %s ms, disconnect %s ms (click to done; click to first line; waits as run) load %s\n' \
                "$round" "$i" "$cycle" "$c" "$d" "$(cut -d' ' -f1 /proc/loadavg)"
            sleep 3
        done
        bench_stop_app
    done
done

echo
echo "Connected and hidden to the tray, over ${SECONDS_EACH} s (median of $ROUNDS starts):"
printf '%-40s %9s %9s %11s %9s %10s %9s %11s %s\n' build "cpu ms" "% core" "run ms" wake-ups "vol. csw" "guard ms" "sing-box ms" "load (each)"
for i in "${!builds[@]}"; do
    awk -v b="$i" -v name="${builds[$i]}" '
        function med(a, n,   i, j, t) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
                                      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
        $1 == b && $3 == "hidden" { n++; c[n] = $4; s[n] = $5; r[n] = $6 / 1e6; w[n] = $7; v[n] = $8; g[n] = $11; x[n] = $12; l = l (l ? "," : "") $9 }
        END { printf "%-40s %9.0f %9.3f %11.1f %9.0f %10.0f %9.0f %11.0f %s\n", name, med(c, n), med(s, n), med(r, n), med(w, n), med(v, n), med(g, n), med(x, n), l }' "$results"
done
echo
echo "Click to done, ms: median (min-max) of $((ROUNDS * CYCLES)); beyond the design's waits: against their nominal"
echo "length (connect 1 s + 3 s, disconnect 1 s) and against the waits as they ran (Qt's coarse timers may end a"
echo "wait up to 5 % early or late; the status call after a wait counts as part of it)"
for i in "${!builds[@]}"; do
    for op in connect disconnect; do
        floor=$CONNECT_FLOOR_MS
        [ "$op" = disconnect ] && floor=$DISCONNECT_FLOOR_MS
        awk -v b="$i" -v op="$op" -v floor="$floor" -v name="${builds[$i]}" '
            function med(a, n,   i, j, t) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
                                          return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
            $1 == b && $3 == op { n++; t[n] = $4; f[n] = $5; o[n] = $4 - $6 }
            END { m = med(t, n); printf "%-40s %-10s %7.0f (%d-%d) = %d %+d; beyond the waits as run %.0f; click to first line %.0f\n", name, op, m, t[1], t[n], floor, m - floor, med(o, n), med(f, n) }' "$results"
    done
done
