# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared pieces of the server start/stop scripts (sourced, not run).
#
# A start script writes DIR/NAME.env with at least PORT, PIDS and PID_STARTS, and prints
# "PORT=..." and "PIDS=..." on stdout. A stop script kills exactly the recorded PIDs, and only
# while each still is the process that was started (same start time), so a reused PID is never hit.

SERVERS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
NETCHECK="$SERVERS_DIR/netcheck.py"
# Debian's own interpreter: the one its python3-aiosmtpd package belongs to, whatever else
# (pyenv, a virtualenv) comes first on PATH.
if [[ -z ${VELLUM_PYTHON:-} ]]; then
  if [[ -x /usr/bin/python3 ]]; then VELLUM_PYTHON=/usr/bin/python3; else VELLUM_PYTHON=python3; fi
fi

die() {
  echo "$SCRIPT_NAME: $*" >&2
  exit 1
}

# The server cannot run on this machine at all (package missing, root needed): exit 77, which
# the tests take as "skip" rather than "fail".
unavailable() {
  echo "$*" >&2
  exit 77
}

# Start time of a process in clock ticks since boot (field 22 of /proc/PID/stat), or nothing.
pid_start_time() {
  local stat rest
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  rest=${stat##*) }
  # shellcheck disable=SC2086
  set -- $rest
  echo "${20}"
}

pid_alive() {
  local stat rest
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  rest=${stat##*) }
  [[ ${rest:0:1} != Z && ${rest:0:1} != X ]]
}

# pid_is PID START: true while PID is still the process that started at START.
pid_is() {
  local now
  now=$(pid_start_time "$1") || return 1
  [[ $now == "$2" ]] && pid_alive "$1"
}

# stop_pid_starts "PID:START PID:START ...": SIGTERM, wait up to 10 s, then SIGKILL.
stop_pid_starts() {
  local entry pid start waited left
  for entry in $1; do
    pid=${entry%%:*} start=${entry#*:}
    pid_is "$pid" "$start" && kill -TERM "$pid" 2>/dev/null
  done
  for ((waited = 0; waited < 100; waited++)); do
    left=0
    for entry in $1; do
      pid_is "${entry%%:*}" "${entry#*:}" && left=1
    done
    ((left)) || return 0
    sleep 0.1
  done
  for entry in $1; do
    pid=${entry%%:*} start=${entry#*:}
    if pid_is "$pid" "$start"; then
      echo "$SCRIPT_NAME: process $pid ignored SIGTERM; killing it" >&2
      kill -KILL "$pid" 2>/dev/null
    fi
  done
  return 0
}

free_port() {
  "$VELLUM_PYTHON" "$NETCHECK" freeport
}

# wait_ready PID PORT PREFIX TIMEOUT: see netcheck.py (0 ready, 2 ended, 3 port taken, 1 time-out).
wait_ready() {
  "$VELLUM_PYTHON" "$NETCHECK" ready "$@"
}

# When the owning process (a test) ends without stopping its servers, a small watcher stops them:
# a crashed test must not leave servers behind. VELLUM_SERVER_OWNER names that process.
start_owner_watch() {
  local stop_script=$1 dir=$2 pid=$3 owner=${VELLUM_SERVER_OWNER:-}
  [[ -n $owner ]] || return 0
  # shellcheck disable=SC2016 # expanded by the watcher itself
  setsid bash -c '
    source "$5"
    owner=$1 pid=$2 stop=$3 dir=$4
    while kill -0 "$owner" 2>/dev/null && pid_alive "$pid"; do sleep 1; done
    kill -0 "$owner" 2>/dev/null || "$stop" "$dir"
  ' watch "$owner" "$pid" "$stop_script" "$dir" "$SERVERS_DIR/common.sh" </dev/null >/dev/null 2>&1 &
}

# Dovecot's and Postfix's helper processes run as unprivileged users when started by root, so
# what they use must be reachable by them; Unix socket paths must also stay short.
needs_short_public_base() {
  local dir=$1
  ((${#dir} > 60)) && return 0
  if ((EUID == 0)); then
    setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$dir" 2>/dev/null || return 0
  fi
  return 1
}

# Prints the last lines of a log file to stderr, to explain a failed start.
show_log() {
  [[ -s $1 ]] || return 0
  echo "---- last lines of $1 ----" >&2
  tail -n 20 "$1" >&2
}

# Reads one KEY=VALUE from an env file written by a start script.
env_value() {
  local file=$1 key=$2 line
  while IFS= read -r line; do
    if [[ $line == "$key="* ]]; then
      line=${line#*=}
      line=${line#\"}
      echo "${line%\"}"
      return 0
    fi
  done <"$file"
  return 1
}
