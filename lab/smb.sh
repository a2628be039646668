# The lab's file service and workgroup (sourced after common.sh, not run):
# the controller also serves the seed's file shares, and a workgroup of its
# own lives in a second namespace: a standalone file server that is also the
# workgroup's browse master. Old browsing (NetBIOS, SMB1) runs on that host
# alone.
SMB_WG_NS=$LAB_NS-wg
SMB_IF_HOST=vzw0            # in the lab's namespace
SMB_IF_WG=vzw1              # in the workgroup's namespace
SMB_WG_NET=10.213.5
SMB_HOST_IP=$SMB_WG_NET.1
SMB_WG_IP=$(seed_value '["workgroup"]["address"]')
SMB_WG_NAME=$(seed_value '["workgroup"]["name"]')
SMB_WG_MASTER=$(seed_value '["workgroup"]["master"]')
SMB_WG_DIR=$LAB_DIR/workgroup
SMB_SHARES_DIR=$LAB_DIR/shares
SMB_NETNS_ETC=/etc/netns/$SMB_WG_NS

# Share sections for a server's configuration: NAME PATH [VALID-USERS] per
# line of the seed's list, written as smb.conf text.
smb_share_sections() {
  "$PY" - "$LAB_SEED" "$1" "$2" "$LAB_NETBIOS" <<'PY'
import json, sys
seed, key, root, domain = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3], sys.argv[4]
shares = seed["fileServer"]["shares"] if key == "dc" else seed["workgroup"]["shares"]
for name, body in shares.items():
    print("[%s]\n\tpath = %s/%s\n\tcomment = %s\n\tread only = no" % (name, root, name, body.get("comment", "")))
    if "users" in body:
        print('\tvalid users = @"%s\\Share %s"' % (domain, name))
    elif key != "dc":
        print("\tguest ok = yes")
PY
}

# The controller's configuration gains its file service and the shares.
smb_dc_conf() {
  local conf=$1 name
  sed -i '/^# ---- lab shares ----$/,$d' "$conf"
  sed -i 's/^\(\s*server services = \).*/\1ldap, cldap, kdc, dns, s3fs, winbindd/' "$conf"
  # Each share's folder, the folders the seed puts beneath it, then its files.
  for name in $("$PY" -c 'import json,sys; [print(n + "".join(" %s/%s" % (n, f.replace("\\", "/")) for f in b.get("folders", []))) for n, b in json.load(open(sys.argv[1]))["fileServer"]["shares"].items()]' "$LAB_SEED"); do
    mkdir -p "$SMB_SHARES_DIR/$name"
    chmod 1777 "$SMB_SHARES_DIR/$name"
  done
  for name in $("$PY" -c 'import json,sys; [print(" ".join("%s/%s" % (n, f.replace("\\", "/")) for f in b.get("files", []))) for n, b in json.load(open(sys.argv[1]))["fileServer"]["shares"].items()]' "$LAB_SEED"); do
    touch "$SMB_SHARES_DIR/$name"
  done
  { echo "# ---- lab shares ----"; smb_share_sections dc "$SMB_SHARES_DIR"; } >>"$conf"
}

# Client settings of the lab's namespace (ip netns exec mounts them over
# /etc/samba): the lab's realm, names from lmhosts, then DNS, then NetBIOS
# names of the workgroup by broadcast. The clients' state folders (the name
# cache among them) are the lab's own, new each time: the compiled-in ones
# are the machine's, shared with every other lab and kept across runs.
smb_client_conf() {
  local d=$LAB_DIR/client
  rm -rf "$d"
  mkdir -p "$NETNS_ETC/samba" "$d"/{lock,state,cache,private,run}
  cat >"$NETNS_ETC/samba/smb.conf" <<CONF
[global]
	workgroup = $LAB_NETBIOS
	realm = $LAB_REALM
	security = ads
	kerberos method = secrets only
	name resolve order = lmhosts host bcast
	interfaces = $SMB_HOST_IP/24 $LAB_DC_IP/24
	bind interfaces only = yes
	client signing = default
	log level = 0
	lock directory = $d/lock
	state directory = $d/state
	cache directory = $d/cache
	private dir = $d/private
	pid directory = $d/run
	ncalrpc dir = $d/run/ncalrpc
CONF
  # Names the workgroup's master lists whose host never answers here.
  "$PY" -c 'import json,sys; [print("127.0.0.1", n) for n in json.load(open(sys.argv[1]))["workgroup"]["unanswering"]]' \
    "$LAB_SEED" >"$NETNS_ETC/samba/lmhosts"
}

smb_wg_pids() {
  ip netns list 2>/dev/null | awk '{print $1}' | grep -qx "$SMB_WG_NS" || return 0
  ip netns pids "$SMB_WG_NS" 2>/dev/null || true
}

# The workgroup's host: smbd and nmbd with every state folder under the
# build tree, inside their own namespace joined to the lab's by a veth pair.
smb_wg_up() {
  local d=$SMB_WG_DIR
  rm -rf "$d"
  mkdir -p "$d"/{run,lock,state,cache,private,log}
  ip netns add "$SMB_WG_NS"
  ip -n "$SMB_WG_NS" link set lo up
  ip -n "$LAB_NS" link add "$SMB_IF_HOST" type veth peer name "$SMB_IF_WG" netns "$SMB_WG_NS"
  ip -n "$LAB_NS" addr add "$SMB_HOST_IP/24" brd + dev "$SMB_IF_HOST"
  ip -n "$SMB_WG_NS" addr add "$SMB_WG_IP/24" brd + dev "$SMB_IF_WG"
  ip -n "$LAB_NS" link set "$SMB_IF_HOST" up
  ip -n "$SMB_WG_NS" link set "$SMB_IF_WG" up
  mkdir -p "$SMB_NETNS_ETC"
  printf 'nameserver 127.0.0.1\n' >"$SMB_NETNS_ETC/resolv.conf"
  cat >"$d/smb.conf" <<CONF
[global]
	netbios name = $SMB_WG_MASTER
	netbios aliases = $(seed_value '["workgroup"]["aliases"]+d["workgroup"]["unanswering"]' | tr -d "[],'")
	workgroup = $SMB_WG_NAME
	server string = $(seed_value '["workgroup"]["comment"]')
	server role = standalone server
	interfaces = $SMB_WG_IP/24
	bind interfaces only = yes
	server min protocol = NT1
	local master = yes
	preferred master = yes
	os level = 65
	map to guest = bad user
	guest account = nobody
	load printers = no
	disable spoolss = yes
	pid directory = $d/run
	lock directory = $d/lock
	state directory = $d/state
	cache directory = $d/cache
	private dir = $d/private
	ncalrpc dir = $d/run/ncalrpc
	log file = $d/log/%m.log
	log level = 1
	max log size = 10000
CONF
  smb_share_sections wg "$d/shares" >>"$d/smb.conf"
  mkdir -p "$d/shares"
  for s in $("$PY" -c 'import json,sys; print(" ".join(json.load(open(sys.argv[1]))["workgroup"]["shares"]))' "$LAB_SEED"); do
    mkdir -p "$d/shares/$s"
    chmod 1777 "$d/shares/$s"
  done
  ip netns exec "$SMB_WG_NS" unshare --mount sh -c "
    mount -t tmpfs tmpfs /run && mkdir -p /run/samba
    nmbd -s '$d/smb.conf' -D && exec smbd -s '$d/smb.conf' -D" </dev/null >"$d/daemons.out" 2>&1
}

# Does the workgroup's host answer as its workgroup's master browser?
smb_wg_answers() {
  timeout 5 ip netns exec "$LAB_NS" nmblookup -s "$NETNS_ETC/samba/smb.conf" -M "$SMB_WG_NAME" 2>/dev/null |
    grep -q "^$SMB_WG_IP $SMB_WG_NAME<1d>"
}

# Account states that only failed log-ons make: the seed's locked users.
smb_lock_accounts() {
  local u i
  for u in $("$PY" -c 'import json,sys; print(" ".join(u["name"] for u in json.load(open(sys.argv[1])).get("shareUsers",[]) if u.get("locked")))' "$LAB_SEED"); do
    for i in 1 2 3 4; do
      echo "not-the-password-$i" | in_ns env KRB5CCNAME=MEMORY: kinit "$u@$LAB_REALM" >/dev/null 2>&1 || true
    done
  done
}

smb_dc_answers() {
  timeout 3 ip netns exec "$LAB_NS" bash -c "exec 3<>/dev/tcp/$LAB_DC_IP/445" 2>/dev/null
}

# After the controller answers: the locked accounts, and the file services
# answering (the workgroup's host was started early by smb_wg_up: electing
# its master browser takes the longest).
smb_up() {
  smb_lock_accounts
  local i
  for i in $(seq 1 120); do
    smb_dc_answers && smb_wg_answers && { echo "lab workgroup up: $SMB_WG_NAME at $SMB_WG_IP (namespace $SMB_WG_NS)"; return 0; }
    sleep 0.5
  done
  echo "lab: the workgroup's browse master did not answer" >&2
  tail -20 "$SMB_WG_DIR/log/nmbd.log" >&2 2>/dev/null || true
  return 1
}

smb_down() {
  local p left
  for p in $(smb_wg_pids); do kill -TERM "$p" 2>/dev/null || true; done
  for _ in $(seq 1 25); do
    left=$(smb_wg_pids)
    [[ -z $left ]] && break
    sleep 0.2
  done
  for p in $(smb_wg_pids); do kill -KILL "$p" 2>/dev/null || true; done
  if ip netns list 2>/dev/null | awk '{print $1}' | grep -qx "$SMB_WG_NS"; then
    ip netns del "$SMB_WG_NS" 2>/dev/null || true
  fi
  rm -rf "$SMB_NETNS_ETC"
}
