#!/bin/bash
# Saving a Base64 attachment out of a 100 MB message: the library (POP3_OPENMAILFILE +
# POP3_SAVEATTACHEDTO) against ripmime and munpack. Prints the median wall time of each over
# several rounds, the ratios to the library, and the peak RSS (GNU time).
#
#   bench/save_attachment.sh [rounds]      (BUILD=<build dir>, default build; WORK=<scratch dir>)
#
# Needs python3, cc, /usr/bin/time, and the Debian packages ripmime and mpack (installed with
# apt-get when missing and when running as root).
set -euo pipefail

ROUNDS=${1:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
BUILD=${BUILD:-$ROOT/build}
WORK=${WORK:-$(mktemp -d /tmp/vellum-bench-XXXXXX)}
mkdir -p "$WORK"

missing=()
command -v ripmime >/dev/null || missing+=(ripmime)
command -v munpack >/dev/null || missing+=(mpack)
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then
        apt-get install -y "${missing[@]}" >/dev/null
    else
        echo "missing: ${missing[*]} (apt-get install ${missing[*]})" >&2
        exit 1
    fi
fi
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is missing" >&2; exit 1; }

if [ ! -f "$BUILD/libvellum16.so" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUM_GUI=OFF -DVELLUM_TESTS=OFF >/dev/null
    cmake --build "$BUILD" -j"$(nproc)" --target vellum16 >/dev/null
fi
cc -O2 -I"$ROOT/include" "$HERE/save_attachment_driver.c" -L"$BUILD" -lvellum16 \
   -Wl,-rpath,"$BUILD" -o "$WORK/driver"

# The message: a short text part and a 75 MB binary attachment, Base64 in 76-character lines,
# written with CR LF (mail.eml) and with bare LF (mail-lf.eml, as saved mail files on Linux are).
python3 - "$WORK" <<'PY'
import hashlib, os, random, sys
from email.message import EmailMessage
from email import policy
work = sys.argv[1]
random.seed(16)
payload = random.randbytes(75 * 1024 * 1024)
msg = EmailMessage()
msg["From"] = "bench@example.org"
msg["To"] = "reader@example.org"
msg["Subject"] = "100 MB with an attachment"
msg.set_content("The attachment follows.\n")
msg.add_attachment(payload, maintype="application", subtype="octet-stream", filename="payload.bin")
with open(os.path.join(work, "mail.eml"), "wb") as f:
    f.write(msg.as_bytes(policy=policy.SMTP))
with open(os.path.join(work, "mail-lf.eml"), "wb") as f:
    f.write(msg.as_bytes(policy=policy.default))
with open(os.path.join(work, "payload.sha256"), "w") as f:
    f.write(hashlib.sha256(payload).hexdigest())
PY
WANT=$(cat "$WORK/payload.sha256")
echo "message: $(stat -c %s "$WORK/mail.eml") bytes (CR LF), $(stat -c %s "$WORK/mail-lf.eml") bytes (LF)"

# run NAME OUTPUT-FILE COMMAND...: one timed round; prints "seconds kbytes"
run() {
    local out=$1; shift
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    sync
    /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" || {
        cat "$WORK/stderr.txt" >&2; return 1; }
    local got
    got=$(sha256sum "$out" | cut -d' ' -f1)
    [ "$got" = "$WANT" ] || { echo "wrong output: $out" >&2; return 1; }
    cat "$WORK/time.txt"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

declare -A TIME RSS
bench() {
    local name=$1; shift
    local times=() rss=0
    for _ in $(seq "$ROUNDS"); do
        read -r t m < <(run "$@")
        times+=("$t")
        [ "$m" -gt "$rss" ] && rss=$m
    done
    TIME[$name]=$(printf '%s\n' "${times[@]}" | median)
    RSS[$name]=$rss
    printf '%-22s median %6.2f s   peak RSS %7d KB   rounds: %s\n' "$name" "${TIME[$name]}" "$rss" "${times[*]}"
}

bench vellum16 "$WORK/out/payload.bin" "$WORK/driver" "$WORK/mail.eml" 2 "$WORK/out/payload.bin"
bench vellum16-lf "$WORK/out/payload.bin" "$WORK/driver" "$WORK/mail-lf.eml" 2 "$WORK/out/payload.bin"
bench ripmime "$WORK/out/payload.bin" ripmime -i "$WORK/mail.eml" -d "$WORK/out" --no-nameless
bench munpack "$WORK/out/payload.bin" munpack -q -f -C "$WORK/out" "$WORK/mail.eml"

for other in vellum16-lf ripmime munpack; do
    awk -v a="${TIME[$other]}" -v b="${TIME[vellum16]}" -v n="$other" \
        'BEGIN { printf "%s / vellum16 = %.2f\n", n, (b > 0 ? a / b : 0) }'
done
[ -n "${KEEP:-}" ] || rm -rf "$WORK"
