# The lab's second forest (sourced by up and down after common.sh): a second
# domain controller at its own address in the lab's namespace, with a
# two-way forest trust to the first. Its state is cached with the first's.
F2_DNS=$(seed_value '["otherForest"]["dns"]')
F2_NETBIOS=$(seed_value '["otherForest"]["netbios"]')
F2_HOST=$(seed_value '["otherForest"]["controller"]')
F2_IP=$(seed_value '["otherForest"]["address"]')
F2_REALM=${F2_DNS^^}
F2_DIR=$LAB_DIR/dc2
F2_RUN=$LAB_DIR/run2

f2_conf() { echo "$F2_DIR/etc/smb.conf"; }
f2_cache() { echo "$CACHE_DIR/dc2-b$LAB_BENCH-$1.tar"; }

f2_pid() { pid_from_file "$F2_RUN/samba.pid"; }

f2_answers() {
  timeout 5 ip netns exec "$LAB_NS" ldapsearch -x -LLL -o nettimeout=2 -H "ldap://$F2_IP" -s base -b "" \
    defaultNamingContext >/dev/null 2>&1
}

# Starts a controller in its own UTS and mount namespaces: name, run folder,
# configuration, then any further samba options.
f2_start_samba() {
  local host=$1 run=$2 conf=$3; shift 3
  mkdir -p "$run"
  rm -f "$run"/*.pid
  ip netns exec "$LAB_NS" unshare --uts --mount sh -c "
    hostname $host
    if [ ! -d /run/samba ]; then mount -t tmpfs tmpfs /run && mkdir -p /run/samba; fi
    mount --bind '$run' /run/samba
    exec samba -s '$conf' -D \"\$@\"" sh "$@" </dev/null >>"$LAB_DIR/samba-$host.out" 2>&1
}

f2_wait() {
  local what=$1
  for _ in $(seq 1 120); do
    if $what; then return 0; fi
    sleep 0.5
  done
  echo "lab: $what: no answer" >&2
  return 1
}

f2_stop_pid() {
  local pid=$1
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do pid_alive "$pid" || return 0; sleep 0.2; done
  kill -KILL "$pid" 2>/dev/null || true
}

# The network: the second controller's address, its names for the clients
# in the namespace (a hosts file beside the resolver's configuration, so that
# the first controller's DNS stays as it is) and its realm's KDC.
forest2_network() {
  ip -n "$LAB_NS" addr add "$F2_IP/24" dev "$LAB_IF_DC"
  [[ -s $NETNS_ETC/hosts ]] || printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$NETNS_ETC/hosts"
  printf '%s\t%s %s\n' "$F2_IP" "$F2_HOST.$F2_DNS" "$F2_DNS" >>"$NETNS_ETC/hosts"
  cat >>"$LAB_DIR/krb5.conf" <<CONF
[realms]
  $F2_REALM = {
    kdc = $F2_IP
  }
[domain_realm]
  .$F2_DNS = $F2_REALM
  $F2_DNS = $F2_REALM
CONF
}

forest2_cached() { [[ -s $(f2_cache "$1") ]]; }

# Provisions and seeds the second domain.
forest2_provision() {
  rm -rf "$F2_DIR"
  mkdir -p "$F2_DIR" "$F2_RUN"
  local empty=$LAB_DIR/empty.conf pw
  : >"$empty"
  pw=$(seed_value '["otherForest"]["administratorPassword"]')
  unshare --uts sh -c "hostname $F2_HOST && exec samba-tool domain provision -s '$empty' \
      --targetdir='$F2_DIR' --realm='$F2_REALM' --domain='$F2_NETBIOS' --server-role=dc \
      --dns-backend=SAMBA_INTERNAL --host-name='$F2_HOST' --host-ip='$F2_IP' \
      --use-rfc2307 --adminpass=\"\$0\"" "$pw" >"$LAB_DIR/provision2.log" 2>&1 \
    || { tail -20 "$LAB_DIR/provision2.log" >&2; return 1; }
  local conf
  conf=$(f2_conf)
  sed -i '/dns forwarder/d' "$conf"
  # A controller that also offers the file server (the trust is made over it).
  sed -i "/^\[global\]/a\\
\tinterfaces = $F2_IP\\
\tbind interfaces only = yes\\
\tserver services = ldap, cldap, kdc, dns, s3fs, rpc, winbindd\\
\tpid directory = $F2_RUN\\
\tncalrpc dir = $F2_RUN/ncalrpc\\
\twinbindd socket directory = $F2_RUN/winbindd\\
\tlog file = $LAB_DIR/samba2.log\\
\tlog level = 1\\
\tmax log size = 10000" "$conf"
  "$PY" "$LAB_ROOT/lab/forest2.py" "$conf" "$LAB_SEED" >"$LAB_DIR/seed2.log" 2>&1 \
    || { tail -20 "$LAB_DIR/seed2.log" >&2; return 1; }
}

# The trust, made by both controllers (the first with its local RPC service
# for the time it takes), both stopped again afterwards.
forest2_make_trust() {
  local dc1conf=$DC_DIR/etc/smb.conf pw type direction status=0
  pw=$(seed_value '["otherForest"]["administratorPassword"]')
  type=$(seed_value '["otherForest"]["trust"]["type"]')
  direction=$(seed_value '["otherForest"]["trust"]["direction"]')
  f2_start_samba "$LAB_DC_HOST" "$RUN_DIR" "$dc1conf" --option="server services=ldap cldap kdc dns rpc"
  f2_start_samba "$F2_HOST" "$F2_RUN" "$(f2_conf)"
  if f2_wait dc_answers && f2_wait f2_answers; then
    ip netns exec "$LAB_NS" env KRB5_CONFIG="$LAB_DIR/krb5.conf" PASSWD="$pw" samba-tool domain trust create \
      "$F2_DNS" -s "$dc1conf" --type="$type" --direction="$direction" --create-location=both \
      --skip-validation --use-kerberos=off --ipaddress="$F2_IP" -U "$F2_NETBIOS\\Administrator" \
      >"$LAB_DIR/trust.log" 2>&1 || { tail -20 "$LAB_DIR/trust.log" >&2; status=1; }
  else
    status=1
  fi
  f2_stop_pid "$(f2_pid)"
  f2_stop_pid "$(dc_pid)"
  for _ in $(seq 1 50); do [[ -z $(ns_pids) ]] && break; sleep 0.2; done
  return $status
}

forest2_save() {
  rm -f "$CACHE_DIR"/dc2-b$LAB_BENCH-*.tar
  tar -C "$F2_DIR" --warning=no-file-ignored -cf "$(f2_cache "$1").tmp" . && mv "$(f2_cache "$1").tmp" "$(f2_cache "$1")"
}

forest2_restore() {
  rm -rf "$F2_DIR"
  mkdir -p "$F2_DIR" "$F2_RUN"
  tar -C "$F2_DIR" -xf "$(f2_cache "$1")"
  sed -i "s#^\(\s*[a-z ]*\(dir\|directory\|path\|file\) = \).*/build/lab/#\1$LAB_DIR/#" "$(f2_conf)"
}

forest2_start() {
  f2_start_samba "$F2_HOST" "$F2_RUN" "$(f2_conf)"
  f2_wait f2_answers
}

forest2_stop() { f2_stop_pid "$(f2_pid)"; rm -f "$F2_RUN"/*.pid; }
