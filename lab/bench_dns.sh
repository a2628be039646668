# The benchmark's DNS server (sourced by bench and down after common.sh).
# The controller's DNS service is one process of one thread, so a listing's
# lookups overlapped take as long as it needs to answer them one by one; a
# domain's DNS servers answer queries concurrently. With
# VZ_LAB_BENCH_DNS=concurrent the namespace resolves first through a server
# of BDNS_THREADS threads, at an address of its own, authoritative for the
# controller's zones as its directory holds them after seeding; the
# controller's DNS stays second. The default, "controller", leaves the lab's
# resolver as it is. With VZ_LAB_BENCH_DNS_RTT_MS set (whole milliseconds),
# the server is that round trip away, as on a LAN: in a namespace of its own
# behind a VDE hub and a wire filter (the shape of wan.sh) delaying the
# queries by all of it (the filter counts whole milliseconds: half of one
# would be none).
source "$(dirname "${BASH_SOURCE[0]}")/vde.sh"

BENCH_DNS=${VZ_LAB_BENCH_DNS:-controller}
BDNS_RTT_MS=${VZ_LAB_BENCH_DNS_RTT_MS:-0}
BDNS_THREADS=4
BDNS_STATS_PORT=8053 # its counters, on its namespace's loopback
BDNS_DIR=$LAB_DIR/bench-dns
if ((BDNS_RTT_MS > 0)); then
  BDNS_NS=${LAB_NS}dns
  BDNS_LAB_IP=10.213.8.1
  BDNS_IP=10.213.8.2
  BDNS_IF=vzl6     # the hub's tap, in the server's namespace
  BDNS_IF_LAB=vzl7 # the filter's, in the lab's
else
  BDNS_NS=$LAB_NS
  BDNS_IP=$LAB_NET.53
fi

bdns_check_mode() {
  case $BENCH_DNS in
    controller | concurrent) ;;
    *) echo "lab: VZ_LAB_BENCH_DNS is controller or concurrent, not $BENCH_DNS" >&2; return 2 ;;
  esac
}

bdns_conf() {
  local zone
  cat <<CONF
options {
  directory "$BDNS_DIR";
  pid-file "$BDNS_DIR/named.pid";
  session-keyfile none;
  listen-on port 53 { $BDNS_IP; };
  listen-on-v6 { none; };
  recursion no;
  dnssec-validation no;
  check-names primary ignore;
  allow-transfer { none; };
  notify no;
  rrset-order { order none; }; # as stored, as the controller's: no rotation
};
controls { };
statistics-channels { inet 127.0.0.1 port $BDNS_STATS_PORT allow { 127.0.0.1; }; };
logging { channel main { file "$BDNS_DIR/named.log"; severity info; }; category default { main; }; };
CONF
  for zone in "$@"; do
    printf 'zone "%s" { type primary; file "%s.zone"; };\n' "$zone" "$zone"
  done
}

# The queries the server has been asked.
bdns_queries() {
  ip netns exec "$BDNS_NS" "$PY" -c 'import json,sys,urllib.request
s = json.load(urllib.request.urlopen("http://127.0.0.1:%s/json/v1/server" % sys.argv[1], timeout=5))
print(s.get("opcodes", {}).get("QUERY", 0))' "$BDNS_STATS_PORT"
}

# Zones from the controller's database, the server started on them, then
# first in the namespace's resolver.
bdns_up() {
  local zones
  bdns_down
  mkdir -p "$BDNS_DIR"
  zones=$("$PY" "$LAB_ROOT/lab/bench_dns_zones.py" "$DC_DIR/etc/smb.conf" "$BDNS_DIR") || return 1
  # shellcheck disable=SC2086  # zone names have no blanks
  bdns_conf $zones >"$BDNS_DIR/named.conf"
  named-checkconf -z "$BDNS_DIR/named.conf" >"$BDNS_DIR/check.log" 2>&1 \
    || { tail -20 "$BDNS_DIR/check.log" >&2; return 1; }
  if ((BDNS_RTT_MS > 0)); then bdns_link || return 1; else
    ip -n "$LAB_NS" addr add "$BDNS_IP/24" dev "$LAB_IF_DC" || return 1
  fi
  ip netns exec "$BDNS_NS" named -c "$BDNS_DIR/named.conf" -n "$BDNS_THREADS" </dev/null \
    >"$BDNS_DIR/named.out" 2>&1 || { cat "$BDNS_DIR/named.out" >&2; return 1; }
  for _ in $(seq 1 50); do
    bdns_queries >/dev/null 2>&1 && break
    sleep 0.2
  done
  sed -i "0,/^nameserver /s//nameserver $BDNS_IP\nnameserver /" "$NETNS_ETC/resolv.conf"
  echo "lab: DNS of $BDNS_THREADS threads at $BDNS_IP (${BDNS_RTT_MS} ms away) for ${zones//$'\n'/ }, first in the resolver"
}

# The server's namespace and its delayed link to the lab's, the hub's tap in
# the server's namespace.
bdns_link() {
  ip netns add "$BDNS_NS" || return 1
  ip -n "$BDNS_NS" link set lo up
  vde_link "$BDNS_DIR" "$BDNS_NS" "$BDNS_IF" "$LAB_NS" "$BDNS_IF_LAB" "LR$BDNS_RTT_MS" || return 1
  ip -n "$BDNS_NS" addr add "$BDNS_IP/30" dev "$BDNS_IF" &&
    ip -n "$BDNS_NS" link set "$BDNS_IF" up &&
    ip -n "$LAB_NS" addr add "$BDNS_LAB_IP/30" dev "$BDNS_IF_LAB" &&
    ip -n "$LAB_NS" link set "$BDNS_IF_LAB" up
}

# Idempotent: the server, its link and namespace or its address, its line of
# the resolver, its folder.
bdns_down() {
  vde_stop "$BDNS_DIR" named
  vde_stop "$BDNS_DIR" filter
  vde_stop "$BDNS_DIR" hub
  if ip netns list 2>/dev/null | awk '{print $1}' | grep -qx "${LAB_NS}dns"; then
    ip netns del "${LAB_NS}dns" 2>/dev/null || true
  fi
  if ns_exists; then ip -n "$LAB_NS" addr del "$LAB_NET.53/24" dev "$LAB_IF_DC" 2>/dev/null || true; fi
  [[ -f $NETNS_ETC/resolv.conf ]] && sed -i "/^nameserver \($LAB_NET.53\|10.213.8.2\)\$/d" "$NETNS_ETC/resolv.conf"
  rm -rf "$BDNS_DIR"
  return 0
}

# Both servers give the same answer to every name and type of the zones, and
# the resolver asks the new one each lookup (no cache in between): the
# lookups of one name through the system resolver, as the library's, each a
# query it counts.
# A server's answers to the queries of a file, in one case, in their order
# (a name's first address is the one a lookup gives).
bdns_answers() {
  in_ns dig +noall +answer +norecurse @"$1" -f "$2" | tr '[:upper:]' '[:lower:]' | tr -s ' \t' ' '
}

bdns_check() {
  local q=$BDNS_DIR/queries ours theirs before after n=200 name
  cat "$BDNS_DIR"/*.zone | awk '{ print $1, $4 }' | sort -u >"$q"
  ours=$(bdns_answers "$BDNS_IP" "$q")
  theirs=$(bdns_answers "$LAB_DC_IP" "$q")
  if [[ -z $ours || $ours != "$theirs" ]]; then
    echo "lab: the DNS servers' answers differ:" >&2
    diff <(echo "$theirs") <(echo "$ours") | head -10 >&2
    return 1
  fi
  # A name of the zone the namespace's hosts file does not answer.
  name=$(awk 'NR == FNR { for (i = 2; i <= NF; i++) hosts[tolower($i)] = 1; next }
              $4 == "A" { n = tolower($1); sub(/\.$/, "", n); if (!(n in hosts)) { print n; exit } }' \
    "$NETNS_ETC/hosts" "$BDNS_DIR/$LAB_REALM_DNS.zone")
  before=$(bdns_queries)
  in_ns "$PY" -c 'import socket,sys
for _ in range(int(sys.argv[2])): socket.gethostbyname(sys.argv[1])' "$name" "$n" || return 1
  after=$(bdns_queries)
  if ((after - before < n)); then
    echo "lab: $n lookups of $name asked the DNS server $((after - before)) times" >&2
    return 1
  fi
  echo "lab: both DNS servers answer alike for $(wc -l <"$q") names and types; $n lookups, $((after - before)) queries"
}
