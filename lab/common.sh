# Shared settings of the lab scripts (sourced, not run).
LAB_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LAB_DIR=${VZ_LAB_DIR:-$LAB_ROOT/build/lab}
LAB_NS=${VZ_LAB_NS:-vzlab}  # one namespace per lab: several labs can run side by side
LAB_IF_DC=vzl0
LAB_IF_PEER=vzl1
LAB_NET=10.213.0
LAB_DC_IP=$LAB_NET.1
LAB_PEER_IP=$LAB_NET.2      # an address with no listener: the unreachable server
LAB_SEED=${VZ_LAB_SEED:-$LAB_ROOT/lab/seed.json}
LAB_BENCH=${VZ_LAB_BENCH:-0}  # extra objects for the benchmark
PY=/usr/bin/python3           # Samba's bindings belong to the system Python

seed_value() { "$PY" -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval("d"+sys.argv[2]))' "$LAB_SEED" "$1"; }

LAB_REALM_DNS=$(seed_value '["domain"]["dns"]')
LAB_NETBIOS=$(seed_value '["domain"]["netbios"]')
LAB_DC_HOST=$(seed_value '["domain"]["controller"]')
LAB_REALM=${LAB_REALM_DNS^^}
LAB_DC_FQDN=$LAB_DC_HOST.$LAB_REALM_DNS

DC_DIR=$LAB_DIR/dc          # the controller's whole state
RUN_DIR=$LAB_DIR/run        # pid files and sockets
CACHE_DIR=$LAB_DIR/cache    # provisioned and seeded state, reused while the seed is unchanged
NETNS_ETC=/etc/netns/$LAB_NS

need_root() {
  if [[ $(id -u) != 0 ]]; then echo "lab: must run as root" >&2; exit 2; fi
}

# Does the process run? A zombie has ended, though its entry stays.
pid_alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || true)
  [[ -n $state && $state != Z && $state != X ]]
}

# Pid in a pid file when that process runs, empty otherwise.
pid_from_file() {
  local pid
  [[ -s $1 ]] || return 0
  pid=$(tr -dc 0-9 <"$1")
  [[ -n $pid ]] && pid_alive "$pid" && echo "$pid"
  return 0
}

# Pid of the controller's main process, empty when none runs.
dc_pid() { pid_from_file "$RUN_DIR/samba.pid"; }

ns_exists() { ip netns list 2>/dev/null | awk '{print $1}' | grep -qx "$LAB_NS"; }

# Live (not zombie) processes inside the namespace.
ns_pids() {
  ns_exists || return 0
  local p
  for p in $(ip netns pids "$LAB_NS" 2>/dev/null); do
    pid_alive "$p" && echo "$p"
  done
  return 0
}

in_ns() { ip netns exec "$LAB_NS" env KRB5_CONFIG="$LAB_DIR/krb5.conf" LDAPTLS_CACERT="$DC_DIR/private/tls/ca.pem" "$@"; }

# Does the controller answer LDAP (rootDSE over the namespace's address)?
dc_answers() {
  ns_exists || return 1
  timeout 5 ip netns exec "$LAB_NS" ldapsearch -x -LLL -o nettimeout=2 -H "ldap://$LAB_DC_IP" -s base -b "" \
    defaultNamingContext >/dev/null 2>&1
}
