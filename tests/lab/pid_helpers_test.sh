#!/bin/bash
# The lab's pid helpers (the controllers', the link daemons') answer a pid
# only for a process that runs: not for a missing, empty or damaged pid file,
# a process that has gone, nor a zombie, whose /proc entry stays until it is
# reaped.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
VZ_LAB_DIR=$(mktemp -d)
export VZ_LAB_DIR
source "$HERE/../../lab/common.sh"
source "$HERE/../../lab/forest2.sh"
source "$HERE/../../lab/branch.sh"

started=()
cleanup() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$VZ_LAB_DIR"
}
trap cleanup EXIT

sleep 60 &
live=$!
started+=("$live")
sleep 0 &
gone=$!
wait "$gone"
# A parent that never reaps its child, which has ended.
coproc ZOMBIE_PARENT { exec "$PY" -c 'import os, time
pid = os.fork()
if pid == 0: os._exit(0)
print(pid, flush=True)
time.sleep(60)'; }
started+=("$ZOMBIE_PARENT_PID")
read -r zombie <&"${ZOMBIE_PARENT[0]}"
for _ in $(seq 1 100); do
  [[ $(awk '{print $3}' "/proc/$zombie/stat" 2>/dev/null) == Z ]] && break
  sleep 0.05
done
[[ $(awk '{print $3}' "/proc/$zombie/stat" 2>/dev/null) == Z ]] || { echo "no zombie to test with" >&2; exit 1; }

# helper command | its pid file
helpers=(
  "dc_pid|$RUN_DIR/samba.pid"
  "f2_pid|$F2_RUN/samba.pid"
  "br_pid|$BR_RUN/samba.pid"
  "vde_pid $WAN_DIR hub|$WAN_DIR/hub.pid"
)
# what the pid file holds | the pid the helper answers
cases=(
  "(none)|"
  "(empty)|"
  "pid|"
  "$gone|"
  "$zombie|"
  "$live|$live"
  "$live
|$live"
)

failed=0
for h in "${helpers[@]}"; do
  cmd=${h%%|*} file=${h#*|}
  mkdir -p "$(dirname "$file")"
  for c in "${cases[@]}"; do
    holds=${c%%|*} want=${c#*|}
    rm -f "$file"
    case $holds in
      "(none)") ;;
      "(empty)") : >"$file" ;;
      *) printf '%s\n' "$holds" >"$file" ;;
    esac
    got=$($cmd)
    if [[ $got != "$want" ]]; then
      echo "FAIL: $cmd with a pid file of '$holds': '$got', not '$want'" >&2
      failed=1
    fi
  done
done
exit $failed
