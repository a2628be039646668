# Sourced: vz_progress LOG KIND [PREFIX] copies standard input to LOG and shows
# how far the command writing it has come, so that no stretch is silent:
#   apt   the packages fetched and set up, as counts ("set up 12 of 40")
#   make  the percentage of the build's own "[ 45%]" lines
#   tee   every line as it comes, and "(still running, N s)" after 30 s of
#         silence
# apt and make write one line that grows (on a terminal it is rewritten in
# place), updated every 10 s at most and at the end.
vz_progress() {
  local log=$1 kind=$2 prefix=${3:-} line partial="" state="" shown="" start=$SECONDS
  local last=$SECONDS total=0 fetched=0 set_up=0 status
  local tty=0
  [ -t 1 ] && tty=1
  : >"$log"
  [ "$kind" = tee ] || printf '%s' "$prefix"
  while :; do
    # Callers may run under set -e: the end of the input is no error here.
    status=0
    IFS= read -r -t 10 line || status=$?
    if [ "$status" -gt 128 ]; then
      # Silent for a while: what was read of a line is kept for its rest.
      partial+=$line
    elif [ "$status" -ne 0 ] && [ -z "$line$partial" ]; then
      break
    else
      line=$partial$line
      partial=""
      printf '%s\n' "$line" >>"$log"
      case $kind in
        tee)
          printf '%s\n' "$line"
          last=$SECONDS
          ;;
        make)
          [[ $line =~ ^\[\ *([0-9]+)%\] ]] && state="${BASH_REMATCH[1]}%"
          ;;
        apt)
          if [[ $line =~ ^([0-9]+)\ upgraded,\ ([0-9]+)\ newly\ installed(,\ ([0-9]+)\ reinstalled)? ]]; then
            total=$((BASH_REMATCH[1] + BASH_REMATCH[2] + ${BASH_REMATCH[4]:-0}))
          elif [[ $line == Get:* ]]; then
            fetched=$((fetched + 1))
            state="fetched $fetched of $total"
          elif [[ $line == "Setting up "* ]]; then
            set_up=$((set_up + 1))
            state="set up $set_up of $total"
          fi
          ;;
      esac
      [ "$status" -ne 0 ] && break
    fi
    if [ "$kind" = tee ]; then
      if ((SECONDS - last >= 30)); then
        printf '%s(still running, %d s)\n' "$prefix" $((SECONDS - start))
        last=$SECONDS
      fi
    elif ((SECONDS - last >= 10)) && [ "$state" != "$shown" ]; then
      vz_progress_show
      last=$SECONDS
    elif ((SECONDS - last >= 10)); then
      printf '.'
      last=$SECONDS
    fi
  done
  if [ "$kind" != tee ]; then
    [ -n "$state" ] && [ "$state" != "$shown" ] && vz_progress_show
    printf '\n'
  fi
}

# The state reached: rewritten in place on a terminal, appended elsewhere.
vz_progress_show() {
  if [ "$tty" = 1 ]; then
    printf '\r\033[K%s %s' "$prefix" "$state"
  else
    printf ' %s' "$state"
  fi
  shown=$state
}
