# The lab domain's branch office (sourced by up, down and check after
# common.sh): a second controller of the lab's domain in a site of its own,
# a client namespace on that site's subnet routed to both controllers, and a
# controller that never answers, first in the domain's SRV records. The
# branch controller's state is cached with the first controller's; the head
# office is a delayed link away from the client (wan.sh).
BR_HOST=$(seed_value '["domain"]["branch"]["controller"]')
BR_IP=$(seed_value '["domain"]["branch"]["address"]')
BR_SITE=$(seed_value '["domain"]["branch"]["site"]')
BR_NET=$(seed_value '["domain"]["branch"]["subnet"]')
BR_GW=$BR_NET.254
BR_CLIENT_IP=$BR_NET.10
BR_NS=${LAB_NS}br
BR_IF_LAB=vzl2
BR_IF_CLIENT=vzl3
BR_SILENT_HOST=dc0
BR_SILENT_IP=$LAB_NET.3
BR_DIR=$LAB_DIR/dc3
BR_RUN=$LAB_DIR/run3

BR_KRB5=$LAB_DIR/krb5-branch.conf
source "$(dirname "${BASH_SOURCE[0]}")/wan.sh"

br_conf() { echo "$BR_DIR/etc/smb.conf"; }
br_cache() { echo "$CACHE_DIR/dc3-b$LAB_BENCH-$1.tar"; }

br_pid() { pid_from_file "$BR_RUN/samba.pid"; }

br_answers() {
  timeout 5 ip netns exec "$LAB_NS" ldapsearch -x -LLL -o nettimeout=2 -H "ldap://$BR_IP" -s base -b "" \
    defaultNamingContext >/dev/null 2>&1
}

# Runs a command in the branch's client namespace, as in_ns does in the lab's.
in_branch() {
  ip netns exec "$BR_NS" env KRB5_CONFIG="$BR_KRB5" LDAPTLS_CACERT="$DC_DIR/private/tls/ca.pem" "$@"
}

# The branch controller's address beside the first one's; the silent one's
# frames go to a hardware address nobody has; the client's namespace on its
# own link, its gateway the lab's namespace, the head office over the delayed
# link. Names as in the lab's namespace; the client asks its own site's
# controller first for names and tickets, as a branch's computers do.
branch_network() {
  ip -n "$LAB_NS" addr add "$BR_IP/24" dev "$LAB_IF_DC"
  local dev
  for dev in "$LAB_IF_DC" "$LAB_IF_PEER"; do
    ip -n "$LAB_NS" neigh replace "$BR_SILENT_IP" lladdr 02:00:00:00:00:03 dev "$dev" nud permanent
  done
  ip netns add "$BR_NS"
  ip -n "$BR_NS" link set lo up
  ip -n "$LAB_NS" link add "$BR_IF_LAB" type veth peer name "$BR_IF_CLIENT" netns "$BR_NS"
  ip -n "$LAB_NS" addr add "$BR_GW/24" dev "$BR_IF_LAB"
  ip -n "$LAB_NS" link set "$BR_IF_LAB" up
  ip -n "$BR_NS" addr add "$BR_CLIENT_IP/24" dev "$BR_IF_CLIENT"
  ip -n "$BR_NS" link set "$BR_IF_CLIENT" up
  ip -n "$BR_NS" route add default via "$BR_GW"
  ip netns exec "$LAB_NS" sysctl -qw net.ipv4.ip_forward=1
  printf '%s\t%s %s\n' "$BR_IP" "$BR_HOST.$LAB_REALM_DNS" "$BR_HOST" >>"$NETNS_ETC/hosts"
  mkdir -p "/etc/netns/$BR_NS"
  cp "$NETNS_ETC/hosts" "/etc/netns/$BR_NS/"
  sed "s/^nameserver .*/nameserver $BR_IP\nnameserver $LAB_DC_IP/" "$NETNS_ETC/resolv.conf" \
    >"/etc/netns/$BR_NS/resolv.conf"
  { cat "$LAB_DIR/krb5.conf"; printf '[realms]\n  %s = {\n    kdc = %s\n    kdc = %s\n  }\n' \
    "$LAB_REALM" "$BR_IP" "$LAB_DC_IP"; } >"$BR_KRB5"
  wan_up
}

# Sites, the join and the DNS records, with the first controller running
# (its RPC service for the join); both stopped again afterwards.
branch_provision() {
  local dc1conf=$DC_DIR/etc/smb.conf pw status=0 empty=$LAB_DIR/empty.conf
  pw=$(seed_value '["domain"]["administratorPassword"]')
  : >"$empty"
  {
    samba-tool sites create "$BR_SITE" -H "$DC_DIR/private/sam.ldb" -s "$dc1conf" &&
      samba-tool sites subnet create "$BR_NET.0/24" "$BR_SITE" -H "$DC_DIR/private/sam.ldb" -s "$dc1conf" &&
      samba-tool sites subnet create "$LAB_NET.0/24" Default-First-Site-Name -H "$DC_DIR/private/sam.ldb" -s "$dc1conf"
  } >"$LAB_DIR/branch.log" 2>&1 || { tail -20 "$LAB_DIR/branch.log" >&2; return 1; }
  rm -rf "$BR_DIR"
  mkdir -p "$BR_DIR" "$BR_RUN"
  f2_start_samba "$LAB_DC_HOST" "$RUN_DIR" "$dc1conf" --option="server services=ldap cldap kdc dns rpc drepl"
  if f2_wait dc_answers; then
    local zone name type data
    while read -r zone name type data; do
      ip netns exec "$LAB_NS" samba-tool dns add "$LAB_DC_IP" "$zone" "$name" "$type" "$data" \
        -U "$LAB_NETBIOS\\Administrator" --password="$pw" >>"$LAB_DIR/branch.log" 2>&1 || status=1
    done <<RECORDS
$LAB_REALM_DNS $BR_SILENT_HOST A $BR_SILENT_IP
_msdcs.$LAB_REALM_DNS _ldap._tcp.dc SRV $BR_HOST.$LAB_REALM_DNS 389 0 100
_msdcs.$LAB_REALM_DNS _ldap._tcp.$BR_SITE._sites.dc SRV $BR_HOST.$LAB_REALM_DNS 389 0 100
$LAB_REALM_DNS _ldap._tcp SRV $BR_HOST.$LAB_REALM_DNS 389 0 100
$LAB_REALM_DNS _ldap._tcp.$BR_SITE._sites SRV $BR_HOST.$LAB_REALM_DNS 389 0 100
_msdcs.$LAB_REALM_DNS _ldap._tcp.dc SRV $BR_SILENT_HOST.$LAB_REALM_DNS 389 0 200
$LAB_REALM_DNS _ldap._tcp SRV $BR_SILENT_HOST.$LAB_REALM_DNS 389 0 200
RECORDS
    # After the records: the join's copy of the DNS zones holds them, as
    # replication would have brought them to the branch.
    [[ $status == 0 ]] && ip netns exec "$LAB_NS" unshare --uts sh -c "hostname $BR_HOST && exec samba-tool domain join \
        '$LAB_REALM_DNS' DC -s '$empty' --targetdir='$BR_DIR' --server='$LAB_DC_IP' --site='$BR_SITE' \
        --dns-backend=SAMBA_INTERNAL --option='interfaces=$BR_IP' --option='bind interfaces only=yes' \
        -U '$LAB_NETBIOS\\Administrator' --password=\"\$0\"" "$pw" >>"$LAB_DIR/branch.log" 2>&1 || status=1
  else
    status=1
  fi
  f2_stop_pid "$(dc_pid)"
  for _ in $(seq 1 50); do [[ -z $(ns_pids) ]] && break; sleep 0.2; done
  # Clients ask the KDC for the directory service by host name
  # (ldap/HOST), a name the join leaves out of the new controller's account;
  # both controllers' KDCs serve it.
  local db
  for db in "$DC_DIR/private/sam.ldb:$dc1conf" "$BR_DIR/private/sam.ldb:$(br_conf)"; do
    [[ $status == 0 ]] && { samba-tool spn add "ldap/$BR_HOST.$LAB_REALM_DNS" "${BR_HOST^^}\$" \
      -H "${db%%:*}" -s "${db#*:}" >>"$LAB_DIR/branch.log" 2>&1 || status=1; }
  done
  ((status == 0)) || tail -20 "$LAB_DIR/branch.log" >&2
  return $status
}

branch_save() {
  rm -f "$CACHE_DIR"/dc3-b$LAB_BENCH-*.tar
  tar -C "$BR_DIR" --warning=no-file-ignored -cf "$(br_cache "$1").tmp" . && mv "$(br_cache "$1").tmp" "$(br_cache "$1")"
}

branch_cached() { [[ -s $(br_cache "$1") ]]; }

branch_restore() {
  rm -rf "$BR_DIR"
  mkdir -p "$BR_DIR" "$BR_RUN"
  tar -C "$BR_DIR" -xf "$(br_cache "$1")"
}

# Paths in the configuration name the build tree of the run that made it;
# the branch runs what a client needs of a controller.
branch_start() {
  local conf
  conf=$(br_conf)
  sed -i "s#^\(\s*[a-z ]*\(dir\|directory\|path\|file\) = \).*/build/lab/#\1$LAB_DIR/#" "$conf"
  grep -q '^\s*server services' "$conf" || sed -i "/^\[global\]/a\\
\tinterfaces = $BR_IP\\
\tbind interfaces only = yes\\
\tserver services = ldap, cldap, kdc, dns\\
\tpid directory = $BR_RUN\\
\tncalrpc dir = $BR_RUN/ncalrpc\\
\twinbindd socket directory = $BR_RUN/winbindd\\
\tlog file = $LAB_DIR/samba3.log\\
\tlog level = 1\\
\tmax log size = 10000" "$conf"
  f2_start_samba "$BR_HOST" "$BR_RUN" "$conf"
  f2_wait br_answers
}

branch_stop() {
  f2_stop_pid "$(br_pid)"
  rm -f "$BR_RUN"/*.pid
  wan_down
  if ip netns list 2>/dev/null | awk '{print $1}' | grep -qx "$BR_NS"; then ip netns del "$BR_NS" 2>/dev/null || true; fi
  rm -rf "/etc/netns/$BR_NS"
}
