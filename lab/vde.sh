# A delayed link between two namespaces (sourced by wan.sh and
# bench_dns.sh, after common.sh): a tap pair joined by a VDE hub and a wire
# filter, this kernel having no netem. The hub makes its tap in one
# namespace, the filter its own in the other; each daemon leads a process
# group of its own, its pid file, socket and log in the link's folder.

# Pid of a daemon of the link's folder (hub, filter, or another the caller
# keeps there), empty when none runs.
vde_pid() { pid_from_file "$1/$2.pid"; }

vde_wait_link() {
  local ns=$1 dev=$2
  for _ in $(seq 1 50); do
    ip -n "$ns" link show "$dev" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "lab: the delayed link's $dev did not appear in $ns" >&2
  return 1
}

# vde_link DIR HUB_NS HUB_TAP FILTER_NS FILTER_TAP DELAY: the hub, then the
# filter plugged into it (wirefilter's -d, e.g. 25 each way or LR1 one way);
# the filter reads commands on its input, held open by a pipe.
vde_link() {
  local dir=$1 hub_ns=$2 hub_tap=$3 filter_ns=$4 filter_tap=$5 delay=$6
  mkdir -p "$dir"
  ip netns exec "$hub_ns" vde_switch --daemon --hub --tap "$hub_tap" --sock "$dir/hub" \
    --pidfile "$dir/hub.pid" </dev/null >"$dir/hub.log" 2>&1 || return 1
  vde_wait_link "$hub_ns" "$hub_tap" || return 1
  ip netns exec "$filter_ns" setsid -f sh -c 'echo $$ >"$0/filter.pid"; sleep infinity |
    wirefilter -v "$0/hub:tap://$1" -d "$2"' "$dir" "$filter_tap" "$delay" \
    </dev/null >"$dir/filter.log" 2>&1
  vde_wait_link "$filter_ns" "$filter_tap"
}

# Stops a daemon of the link's folder and its group; its taps go with it.
vde_stop() {
  local pid
  pid=$(vde_pid "$1" "$2")
  [[ -n $pid ]] || return 0
  kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do pid_alive "$pid" || return 0; sleep 0.1; done
  kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
}
