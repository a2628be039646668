# The branch's link to the head office (sourced by branch.sh): the head
# office's addresses, seen from the branch's client namespace, are a round
# trip of WAN_RTT_MS away over a delayed link of their own, while the
# branch's controller stays on the direct one. The link is a tap pair joined
# by a VDE hub and a wire filter that delays each direction by half the round
# trip: the hub's tap in the client's namespace, the filter's in the lab's.
WAN_RTT_MS=50
WAN_IF_CLIENT=vzl4
WAN_IF_LAB=vzl5
WAN_NET=10.213.9
WAN_LAB_IP=$WAN_NET.1
WAN_CLIENT_IP=$WAN_NET.2
WAN_TABLE=213  # the lab's routes back to the branch over the link
WAN_DIR=$LAB_DIR/wan

source "$(dirname "${BASH_SOURCE[0]}")/vde.sh"

wan_running() { [[ -n $(vde_pid "$WAN_DIR" hub) && -n $(vde_pid "$WAN_DIR" filter) ]]; }

wan_start() {
  rm -rf "$WAN_DIR"
  vde_link "$WAN_DIR" "$BR_NS" "$WAN_IF_CLIENT" "$LAB_NS" "$WAN_IF_LAB" "$((WAN_RTT_MS / 2))"
}

# The head office's subnet over the link, the branch's controller (an
# address of that subnet) excepted; the head office's answers to the branch
# back over it.
wan_routes() {
  ip -n "$BR_NS" addr add "$WAN_CLIENT_IP/30" dev "$WAN_IF_CLIENT"
  ip -n "$BR_NS" link set "$WAN_IF_CLIENT" up
  ip -n "$BR_NS" route add "$LAB_NET.0/24" via "$WAN_LAB_IP" dev "$WAN_IF_CLIENT" src "$BR_CLIENT_IP"
  ip -n "$BR_NS" route add "$BR_IP/32" via "$BR_GW" dev "$BR_IF_CLIENT"
  ip -n "$LAB_NS" addr add "$WAN_LAB_IP/30" dev "$WAN_IF_LAB"
  ip -n "$LAB_NS" link set "$WAN_IF_LAB" up
  ip -n "$LAB_NS" route add "$BR_NET.0/24" via "$WAN_CLIENT_IP" dev "$WAN_IF_LAB" table "$WAN_TABLE"
  ip -n "$LAB_NS" rule add priority 1000 from "$BR_IP" to "$BR_NET.0/24" lookup main
  ip -n "$LAB_NS" rule add priority 1001 from "$LAB_NET.0/24" to "$BR_NET.0/24" lookup "$WAN_TABLE"
  # The branch's packets arrive over the link, their route back is the
  # direct one: no reverse-path check.
  local dev
  for dev in all "$WAN_IF_LAB"; do
    ip netns exec "$LAB_NS" sysctl -qw "net.ipv4.conf.$dev.rp_filter=0"
  done
}

wan_up() { wan_start && wan_routes; }

# Idempotent: the taps go with the processes that hold them.
wan_down() {
  vde_stop "$WAN_DIR" filter
  vde_stop "$WAN_DIR" hub
  if ns_exists; then
    ip -n "$LAB_NS" rule del priority 1001 2>/dev/null || true
    ip -n "$LAB_NS" rule del priority 1000 2>/dev/null || true
    ip -n "$LAB_NS" route flush table "$WAN_TABLE" 2>/dev/null || true
  fi
  rm -rf "$WAN_DIR"
}
