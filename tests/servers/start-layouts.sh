#!/usr/bin/env bash
# Starts two more Dovecot instances beside the default one, each with the
# folder layout of a kind of provider (any user t-<anything> signs in with
# LP_TEST_ANYUSER_PASS, on implicit TLS or plain IMAP):
#   gmail   dovecot-gmail.conf.in: "/" separator, \Noselect "[Gmail]" holding
#           the special-use folders, \Noselect "Lists", nested "Work/...",
#           "Personal/Café", "Old Stuff"
#   dotted  dovecot-dotted.conf.in: personal folders under "INBOX." with "."
#           as separator, no special-use flags, a \NonExistent parent, and a
#           public namespace "shared." (one folder "shared.Team", 3 messages)
# and appends for each LAYOUT (GMAIL, DOTTED) to DIR/env:
#   LP_TEST_LAYOUT_<LAYOUT>_IMAP_PORT, LP_TEST_LAYOUT_<LAYOUT>_IMAPS_PORT,
#   LP_TEST_LAYOUT_<LAYOUT>_CONF (for doveadm -c), LP_TEST_LAYOUT_<LAYOUT>_MAIL_DIR
#   (the users' homes, DIR/layouts/<layout>/mail/<user>), and LP_TEST_LAYOUTS.
# Run by start.sh after the default Dovecot is up; stop-layouts.sh stops them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: start-layouts.sh DIR}
dir=$(cd "$dir" && pwd)
. "$here/servers-lib.sh"

# The same users, ownership and password as the default instance.
main_conf=$(sed -n 's/^LP_TEST_DOVECOT_CONF=//p' "$dir/env")
anypass=$(sed -n 's/^LP_TEST_ANYUSER_PASS=//p' "$dir/env")
[ -n "$main_conf" ] && [ -n "$anypass" ] || { echo "start-layouts.sh: default Dovecot missing from $dir/env" >&2; exit 1; }
setting() { sed -n "s/^$1 = //p" "$main_conf" | head -n 1; }
internal_user=$(setting default_internal_user); internal_group=$(setting default_internal_group)
login_user=$(setting default_login_user); mail_uid=$(setting mail_uid); mail_gid=$(setting mail_gid)

read -r -a ports < <(free_ports 4)

# A message file of the public folder, as Maildir++ keeps it.
public_message() {
  local folder=$1 n=$2
  local path="$folder/cur/$((1700000000 + n)).M${n}P$$.layouts:2,S"
  printf 'From: Team <team@example.test>\r\nTo: all@example.test\r\nSubject: Team note %s\r\nMessage-ID: <team-%s@example.test>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\nNote %s\r\n' \
    "$n" "$n" "$n" >"$path"
  touch -d "@$((1700000000 + n))" "$path"
}

start_layout() {
  local name=$1 imap_port=$2 imaps_port=$3
  local ldir=$dir/layouts/$name
  mkdir -p "$ldir/run" "$ldir/state" "$ldir/mail"
  if [ "$name" = dotted ]; then
    # The public root is no folder of its own: "shared" is listed \Noselect.
    mkdir -p "$ldir/public/.Team/cur" "$ldir/public/.Team/new" "$ldir/public/.Team/tmp"
    for n in 1 2 3; do public_message "$ldir/public/.Team" "$n"; done
    chown -R "$mail_uid:$mail_gid" "$ldir/public"
  fi
  chown "$mail_uid:$mail_gid" "$ldir/mail"
  local conf=$ldir/dovecot.conf
  sed -e "s|@DIR@|$dir|g" -e "s|@LAYOUT_DIR@|$ldir|g" -e "s|@INSTANCE@|$$|g" \
    -e "s|@INTERNAL_USER@|$internal_user|g" -e "s|@INTERNAL_GROUP@|$internal_group|g" \
    -e "s|@LOGIN_USER@|$login_user|g" -e "s|@MAIL_UID@|$mail_uid|g" -e "s|@MAIL_GID@|$mail_gid|g" \
    -e "s|@IMAP_PORT@|$imap_port|g" -e "s|@IMAPS_PORT@|$imaps_port|g" \
    -e "s|@ANYUSER_PASS@|$anypass|g" \
    "$here/dovecot-$name.conf.in" >"$conf"
  dovecot -c "$conf"
  local upper
  upper=$(echo "$name" | tr '[:lower:]' '[:upper:]')
  cat >>"$dir/env" <<ENV
LP_TEST_LAYOUT_${upper}_IMAP_PORT=$imap_port
LP_TEST_LAYOUT_${upper}_IMAPS_PORT=$imaps_port
LP_TEST_LAYOUT_${upper}_CONF=$conf
LP_TEST_LAYOUT_${upper}_MAIL_DIR=$ldir/mail
ENV
}

start_layout gmail "${ports[0]}" "${ports[1]}"
start_layout dotted "${ports[2]}" "${ports[3]}"
echo "LP_TEST_LAYOUTS=gmail,dotted" >>"$dir/env"

wait_for_ports "${ports[@]}" || { echo "start-layouts.sh: a layout's dovecot did not come up; see $dir/layouts/*/dovecot.log" >&2; tail -n 20 "$dir"/layouts/*/dovecot.log >&2 || true; exit 1; }

# Dovecot numbers the public folder's messages once; then the folder becomes
# read-only for the mail user, so no test changes what every test sees.
public=$dir/layouts/dotted/public
doveadm -c "$dir/layouts/dotted/dovecot.conf" mailbox status -u t-layouts messages shared.Team >/dev/null
chown -R 0:0 "$public"
chmod -R a+rX,go-w "$public"
