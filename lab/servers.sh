# What the server-type questions need of the lab (sourced after smb.sh, not
# run): the controller's file service refuses anonymous sessions, as current
# Windows servers do, so only a caller with a ticket learns its type. The
# workgroup's host is the server outside the domain; its alias that is also a
# keyless computer of the domain comes from the seed's tree.
servers_dc_conf() {
  sed -i '/^\s*restrict anonymous = /d' "$1"
  sed -i '/^\[global\]/a\
\trestrict anonymous = 2' "$1"
}
