# Sourced: the packages of a job of scripts/packages, and apt run with a
# one-line progress.
#   vz_packages JOB        prints the job's packages, one a line, each once
#   vz_missing PACKAGE...  prints those not installed
#   vz_apt_install TAG PACKAGE...  (as root) installs them; apt's output goes
#                          to a log shown only on a failure
vz_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=progress.sh
. "$vz_lib_dir/progress.sh"

vz_packages() {
  local list="$vz_lib_dir/../packages"
  awk -v job="$1" '
    /^[a-z0-9-]+:/ { name = substr($1, 1, length($1) - 1); $1 = ""; words[name] = $0 }
    function expand(j,   n, w, i) {
      if (!(j in words)) { print "scripts/packages: no job " j > "/dev/stderr"; exit 2 }
      n = split(words[j], w, " ")
      for (i = 1; i <= n; i++)
        if (w[i] in words) expand(w[i]); else if (!(w[i] in seen)) { seen[w[i]] = 1; print w[i] }
    }
    END { expand(job) }' "$list"
}

vz_missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qx 'install ok installed' ||
      printf '%s\n' "$p"
  done
}

vz_apt_install() {
  local tag=$1 p log status
  shift
  for p in "$@"; do
    if [[ $p == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
      dpkg --add-architecture i386
      break
    fi
  done
  export DEBIAN_FRONTEND=noninteractive
  log=$(mktemp)
  # An install cut short before (an interrupted first run) is finished first.
  {
    dpkg --configure -a && apt-get update -q &&
      apt-get install -y -q --no-install-recommends \
        -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "$@"
  } 2>&1 | vz_progress "$log" apt "$tag:"
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    tail -n 30 "$log" >&2
    echo "$tag: apt-get failed (status $status)" >&2
  fi
  rm -f "$log"
  return "$status"
}
