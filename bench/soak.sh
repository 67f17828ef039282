#!/usr/bin/env bash
# A soak: the real window program connected in the tunnel lab (tests/cli/e2e/netns_lab.sh) for
# MINUTES, hidden to the tray as it spends most of a day, while pages are fetched through the
# tunnel in bursts every few seconds. Every 10 s it samples the program's resident memory,
# descriptors and threads, its processor time, the size of its log folder, sing-box's resident
# memory and the number of sing-box processes into a CSV, and at the end draws them (gnuplot,
# installed from Debian when missing) and writes a summary: memory growth after the first
# 5 minutes, the range of descriptors and threads, sing-box processes seen, failed samples and
# failed fetches. Goals: after the first 5 minutes memory grows less than 1 MB, descriptors and
# threads stay constant, one sing-box, no failed sample.
#
# Usage: bench/soak.sh MINUTES [BUILD, default build/release] [OUT, default bench/figures]
#        bench/soak.sh --draw [OUT]   (draws OUT/soak.png again from OUT/soak.csv)
# Writes OUT/soak.csv, OUT/soak.png and OUT/soak_summary.txt. Root (namespaces, TUN inside the
# lab's namespace only). The build needs what bench/tunnel_window.sh needs.
set -uo pipefail
cd "$(dirname "$0")/.."
source bench/window_bench_lib.sh

# draw DIR: DIR/soak.png from DIR/soak.csv.
draw() {
    gnuplot <<GP
set terminal pngcairo size 900,700 font "sans,9" noenhanced
set output "$1/soak.png"
set datafile separator ","
set key outside right top
set lmargin at screen 0.08
set rmargin at screen 0.76
set xlabel "minutes"
set yrange [0:*]
set multiplot layout 3,1 title "soak: norvi_assistant connected, hidden to the tray, traffic bursts"
set ylabel "MiB"
plot "$1/soak.csv" using (\$1/60):(\$2/1024) with lines lw 2 title "client RSS", \
     "" using (\$1/60):(\$7/1024) with lines lw 2 title "sing-box RSS"
set ylabel "count"
plot "$1/soak.csv" using (\$1/60):3 with steps lw 2 title "client fds", \
     "" using (\$1/60):4 with steps lw 2 title "client threads", \
     "" using (\$1/60):8 with steps lw 2 title "sing-box processes", \
     "" using (\$1/60):11 with impulses lw 2 title "failed sample"
set ylabel "KiB"
plot "$1/soak.csv" using (\$1/60):(\$6/1024) with lines lw 2 title "log folder"
unset multiplot
GP
}
if [ "${1:-}" = "--draw" ]; then
    draw "${2:-bench/figures}"
    exit
fi

MINUTES=${1:?usage: bench/soak.sh MINUTES [BUILD] [OUT], or bench/soak.sh --draw [OUT]}
BUILD=$(cd "${2:-build/release}" && pwd) || exit 1
OUT=${3:-bench/figures}
INTERVAL=10
BURST_EVERY=4
mkdir -p "$OUT" && OUT=$(cd "$OUT" && pwd)
for f in tests/bin/norvi_assistant_lab bin/norvictl bin/demo_account_server bin/data/sing-box-amd64; do
    [ -x "$BUILD/$f" ] || { echo "missing $BUILD/$f" >&2; exit 1; }
done
if ! command -v gnuplot >/dev/null; then
    echo "installing gnuplot-nox for the figure"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq gnuplot-nox >/dev/null || exit 1
fi

NORVI_TEST_BIN_DIR=$BUILD/bin
LAB_ACCOUNT_SERVER=$BUILD/bin/demo_account_server
source tests/cli/e2e/netns_lab.sh
source tests/cli/e2e/client_steps.sh
lab_require_root || exit 1

work=$(mktemp -d)
traffic_pid=""
cleanup() {
    [ -n "$traffic_pid" ] && kill "$traffic_pid" 2>/dev/null && wait "$traffic_pid" 2>/dev/null
    bench_stop_app 2>/dev/null
    bench_cleanup
    lab_cleanup
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

lab_setup "$BUILD/bin/data/sing-box-amd64" || exit 1
lab_start_account_server || exit 1
# Something bigger than the page for the bursts to carry.
head -c 262144 /dev/urandom >"$LAB_DIR/www/blob.bin"
bench_desktop "$work" || exit 1
bench_lab_client "$BUILD" "$work/offset" || exit 1
offset=$BENCH_BUTTON_OFFSET

bench_start_app "$CLIENT_HOME" "ip netns exec $LAB_NS_CLIENT" "$CLIENT_HOME/install/norvi_assistant" || exit 1
app=$BENCH_APP_PID
bench_wait_until 30 bench_window_shown || { echo "no window" >&2; exit 1; }
sleep 5
bench_click_button "$offset"
logs=$CLIENT_HOME/install/logs
bench_wait_until 60 grep -qF "[VpnService] 连接操作完成" "$logs"/*.log || { echo "no connect" >&2; exit 1; }
grep -qF "VPN连接状态已更新为已连接" "$logs"/*.log || { echo "connect failed" >&2; exit 1; }
bench_wait_until 30 lab_fetch_page 2 || { echo "no page through the tunnel" >&2; exit 1; }
bench_hide_window || { echo "the window did not hide" >&2; exit 1; }
echo "connected and hidden to the tray; soaking for $MINUTES minutes (a sample every ${INTERVAL}s)"

# Bursts: the page and the blob a few times, every BURST_EVERY seconds.
(
    trap - EXIT INT TERM
    while true; do
        for _ in 1 2 3; do
            if lab_in_client curl -sS -g -o /dev/null --max-time 10 "http://[$LAB_DEST6]/blob.bin" 2>/dev/null &&
                lab_fetch_page 10 2>/dev/null; then
                echo ok
            else
                echo fail
            fi
        done
        sleep "$BURST_EVERY"
    done >>"$work/fetches"
) &
traffic_pid=$!

status_field() { awk -v k="$2" '$1 == k {print $2}' "/proc/$1/status" 2>/dev/null; }
csv=$work/soak.csv
echo "seconds,client_rss_kib,client_fds,client_threads,client_cpu_ms,log_bytes,singbox_rss_kib,singbox_count,fetch_ok,fetch_fail,failed" >"$csv"
start=$(date +%s)
end=$((start + MINUTES * 60))
next=$start
while [ "$(date +%s)" -le "$end" ]; do
    now=$(date +%s)
    rss=$(status_field "$app" VmRSS:) threads=$(status_field "$app" Threads:)
    fds=$(ls "/proc/$app/fd" 2>/dev/null | wc -l)
    cpu=$(bench_cpu_ms "$app" 2>/dev/null)
    log_bytes=$(du -sb "$logs" 2>/dev/null | cut -f1)
    boxes=($(bench_ns_members "$BENCH_APP_NS" sing-box-amd64))
    box_rss=""
    [ ${#boxes[@]} -ge 1 ] && box_rss=$(status_field "${boxes[0]}" VmRSS:)
    ok=$(grep -cx ok "$work/fetches" 2>/dev/null) fail=$(grep -cx fail "$work/fetches" 2>/dev/null)
    failed=0
    for v in "$rss" "$threads" "$cpu" "$log_bytes" "$box_rss"; do [ -n "$v" ] || failed=1; done
    [ "$fds" -gt 0 ] && [ ${#boxes[@]} -eq 1 ] || failed=1
    echo "$((now - start)),${rss:-},$fds,${threads:-},${cpu:-},${log_bytes:-},${box_rss:-},${#boxes[@]},${ok:-0},${fail:-0},$failed" >>"$csv"
    next=$((next + INTERVAL))
    sleep "$((next - $(date +%s)))" 2>/dev/null || true
done
kill "$traffic_pid" 2>/dev/null
wait "$traffic_pid" 2>/dev/null
traffic_pid=""
cp "$csv" "$OUT/soak.csv"

# The summary: growth is measured from the sample at 5 minutes (the program has then set up
# everything a connected, hidden client uses).
awk -F, -v minutes="$MINUTES" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'NR > 1 {
        n++; t = $1
        if (t >= 300 && base == "") base = $2
        if (t >= 300) { if (lo == "" || $2 < lo) lo = $2; if ($2 > hi) hi = $2 }
        if (fmin == "" || $3 < fmin) fmin = $3; if ($3 > fmax) fmax = $3
        if (tmin == "" || $4 < tmin) tmin = $4; if ($4 > tmax) tmax = $4
        if (bmin == "" || $8 < bmin) bmin = $8; if ($8 > bmax) bmax = $8
        if (first_rss == "") { first_rss = $2; first_cpu = $5; first_t = $1; first_log = $6; first_box = $7 }
        last = $2; last_cpu = $5; last_t = $1; last_log = $6; last_box = $7; ok = $9; fail = $10; failed += $11
    }
    END {
        printf "soak: %d minutes connected in the tunnel lab, window hidden to the tray, a sample every 10 s (%d samples)\n", minutes, n
        printf "client RSS: first %d KiB, at 5 min %d KiB, last %d KiB; growth after the first 5 minutes %+d KiB (range after 5 min %d-%d KiB)\n", first_rss, base, last, last - base, lo, hi
        printf "client descriptors: min %d, max %d; threads: min %d, max %d\n", fmin, fmax, tmin, tmax
        printf "client processor time: %d ms over %d s = %.3f %% of a core (traffic bursts included)\n", last_cpu - first_cpu, last_t - first_t, (last_cpu - first_cpu) / ((last_t - first_t) * 10)
        printf "log folder: %d bytes at the start, %d at the end\n", first_log, last_log
        printf "sing-box RSS: first %d KiB, last %d KiB; sing-box processes per sample: min %d, max %d\n", first_box, last_box, bmin, bmax
        printf "failed samples: %d; page fetches through the tunnel: %d ok, %d failed\n", failed, ok, fail
        printf "load average at the end: %s\n", load
    }' "$csv" | tee "$OUT/soak_summary.txt"

draw "$OUT"
echo "figure: $OUT/soak.png ($(stat -c %s "$OUT/soak.png") bytes)"
