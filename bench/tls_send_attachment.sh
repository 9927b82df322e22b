#!/bin/bash
# SPDX-License-Identifier: MIT
# TLS sending benchmark: a mail with one large binary attachment (Base64) sent over STARTTLS to a
# fast TLS sink on loopback (bench/tls_sink.c), by the library (bench/tls_send_driver.c with
# SMTP_LOGINSECURE mode 2 and SMTP_SENDMAIL) and by curl --ssl-reqd, several rounds each,
# alternating, both trusting the same private CA (tests/servers/make-certs). Prints each round,
# the medians, the throughput ratio and the peak resident memory of each sending process
# (/usr/bin/time), and the peak of a log-in alone, which is what the library and OpenSSL hold
# without any transfer.
#
#   bench/tls_send_attachment.sh [ROUNDS] [SIZE_MIB]      (defaults: 5 rounds, 50 MiB)
#
# The library is built optimised into build-bench/ unless VELLUM_LIB_DIR names a folder that
# already holds libvellum16.so.
set -euo pipefail

ROUNDS=${1:-5}
SIZE_MB=${2:-50}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d /tmp/vellum-tls-bench.XXXXXX)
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

"$ROOT/tests/servers/make-certs" "$WORK/certs"
cc -O2 -Wall -Wextra -Werror -o "$WORK/tls_sink" "$ROOT/bench/tls_sink.c" -lssl -lcrypto
cc -O2 -Wall -Wextra -Werror -I"$ROOT/include" -o "$WORK/tls_send_driver" \
   "$ROOT/bench/tls_send_driver.c" -L"$LIB_DIR" -lvellum16 -Wl,-rpath,"$LIB_DIR"

FILE="$WORK/attachment.bin"
head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom > "$FILE"

"$WORK/tls_sink" "$WORK/port" "$WORK/certs/server.pem" "$WORK/certs/server.key" > "$WORK/sink.out" &
SINK_PID=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
PORT=$(cat "$WORK/port")
CA="$WORK/certs/ca.pem"

# run NAME COMMAND...: one timed run; appends "seconds peak_kb" to $WORK/NAME.
run() {
  local name=$1; shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$WORK/$name.rss" "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc -l) $(cat "$WORK/$name.rss")" >> "$WORK/$name"
}

run login_only "$WORK/tls_send_driver" "$PORT" "$CA"
for round in $(seq "$ROUNDS"); do
  run library "$WORK/tls_send_driver" "$PORT" "$CA" "$FILE"
  run curl curl -sS --ssl-reqd --cacert "$CA" "smtp://localhost:$PORT" --mail-from bench@client.example \
      --mail-rcpt sink@example.com -F "=@$FILE;encoder=base64"
  printf 'round %d: library %6.3f s %6d KB   curl %6.3f s %6d KB\n' "$round" \
    $(tail -1 "$WORK/library") $(tail -1 "$WORK/curl")
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
lib_s=$(cut -d' ' -f1 "$WORK/library" | median)
curl_s=$(cut -d' ' -f1 "$WORK/curl" | median)
lib_kb=$(cut -d' ' -f2 "$WORK/library" | sort -g | tail -1)
curl_kb=$(cut -d' ' -f2 "$WORK/curl" | sort -g | tail -1)
login_kb=$(cut -d' ' -f2 "$WORK/login_only")
echo "DATA bytes per message at the sink: $(sort -u "$WORK/sink.out" | tr '\n' ' ')"
awk -v mb="$SIZE_MB" -v l="$lib_s" -v c="$curl_s" -v lk="$lib_kb" -v ck="$curl_kb" -v ok="$login_kb" 'BEGIN {
  printf "median: library %.3f s (%.0f MiB/s)   curl %.3f s (%.0f MiB/s)   ratio %.2fx\n", l, mb / l, c, mb / c, c / l
  printf "peak RSS (max over rounds): library %d KB (%.1f MB)   curl %d KB (%.1f MB)\n", lk, lk / 1024, ck, ck / 1024
  printf "peak RSS of a TLS log-in alone (library + OpenSSL, no transfer): %d KB; the transfer adds %d KB\n", ok, lk - ok
}'
