#!/bin/bash
# Sending benchmark: a mail with one large binary attachment (Base64) over loopback to a fast
# sink, sent by the library (bench/send_driver.c with SMTP_SENDMAIL) and by curl, several rounds
# each, alternating. Prints each round, the medians, the throughput ratio and the peak resident
# memory of each sending process (/usr/bin/time).
#
#   bench/send_attachment.sh [ROUNDS] [SIZE_MB]
#
# The library is built optimised into build-bench/ unless VELLUM_LIB_DIR names a folder that
# already holds libvellum16.so (e.g. VELLUM_LIB_DIR=build).
set -euo pipefail

ROUNDS=${1:-5}
SIZE_MB=${2:-100}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d /tmp/vellum-bench.XXXXXX)
SINK_PID=
cleanup() {
  if [ -n "$SINK_PID" ]; then kill "$SINK_PID" 2>/dev/null || true; wait "$SINK_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

LIB_DIR=${VELLUM_LIB_DIR:-}
if [ -z "$LIB_DIR" ]; then
  LIB_DIR="$ROOT/build-bench"
  cmake -S "$ROOT" -B "$LIB_DIR" -DCMAKE_BUILD_TYPE=Release -DVELLUM_TESTS=OFF -DVELLUM_GUI=OFF >/dev/null
  cmake --build "$LIB_DIR" --target vellum16 -j"$(nproc)" >/dev/null
fi
case "$LIB_DIR" in /*) ;; *) LIB_DIR="$ROOT/$LIB_DIR" ;; esac

cc -O2 -Wall -Wextra -Werror -o "$WORK/send_sink" "$ROOT/bench/send_sink.c"
cc -O2 -Wall -Wextra -Werror -I"$ROOT/include" -o "$WORK/send_driver" "$ROOT/bench/send_driver.c" \
   -L"$LIB_DIR" -lvellum16 -Wl,-rpath,"$LIB_DIR"

FILE="$WORK/attachment.bin"
head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom > "$FILE"

"$WORK/send_sink" "$WORK/port" > "$WORK/sink.out" &
SINK_PID=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
PORT=$(cat "$WORK/port")

# run NAME COMMAND...: one timed run; appends "seconds peak_kb" to $WORK/NAME.
run() {
  local name=$1; shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$WORK/$name.rss" "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc -l) $(cat "$WORK/$name.rss")" >> "$WORK/$name"
}

for round in $(seq "$ROUNDS"); do
  run library "$WORK/send_driver" "$PORT" "$FILE"
  run curl curl -sS "smtp://127.0.0.1:$PORT" --mail-from bench@client.example \
      --mail-rcpt sink@example.com -F "=@$FILE;encoder=base64"
  printf 'round %d: library %6.3f s %6d KB   curl %6.3f s %6d KB\n' "$round" \
    $(tail -1 "$WORK/library") $(tail -1 "$WORK/curl")
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
lib_s=$(cut -d' ' -f1 "$WORK/library" | median)
curl_s=$(cut -d' ' -f1 "$WORK/curl" | median)
lib_kb=$(cut -d' ' -f2 "$WORK/library" | sort -g | tail -1)
curl_kb=$(cut -d' ' -f2 "$WORK/curl" | sort -g | tail -1)
echo "DATA bytes per message at the sink: $(sort -u "$WORK/sink.out" | tr '\n' ' ')"
awk -v mb="$SIZE_MB" -v l="$lib_s" -v c="$curl_s" -v lk="$lib_kb" -v ck="$curl_kb" 'BEGIN {
  printf "median: library %.3f s (%.0f MB/s)   curl %.3f s (%.0f MB/s)   ratio %.2fx\n", l, mb / l, c, mb / c, c / l
  printf "peak RSS (max over rounds): library %d KB (%.1f MB)   curl %d KB (%.1f MB)\n", lk, lk / 1024, ck, ck / 1024
}'
