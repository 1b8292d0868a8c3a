#!/usr/bin/env bash
# Starts the loopback test servers with all their state under DIR and writes
# DIR/env (NAME=value lines). Dovecot runs from its own configuration
# (dovecot.conf.in) beside any system instance; a private CA made here signs
# its certificate. Then every executable start-*.sh next to this script runs
# with DIR as its argument (further servers append their own lines to DIR/env).
#
#   tests/servers/start.sh DIR      stop again with tests/servers/stop.sh DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: start.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
. "$here/servers-lib.sh"

for tool in dovecot openssl python3; do
  command -v "$tool" >/dev/null || { echo "start.sh: $tool not found (run scripts/install-deps.sh)" >&2; exit 1; }
done

mkdir -p "$dir/tls" "$dir/dovecot/run" "$dir/dovecot/state" "$dir/mail"

# --- private CA and server certificate (SAN localhost, 127.0.0.1) ---------
tls=$dir/tls
openssl ecparam -name prime256v1 -genkey -noout -out "$tls/ca.key" 2>/dev/null
openssl req -x509 -new -key "$tls/ca.key" -sha256 -days 30 -subj "/CN=LarkPost Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$tls/ca.pem" 2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out "$tls/server.key" 2>/dev/null
openssl req -new -key "$tls/server.key" -subj "/CN=localhost" -out "$tls/server.csr" 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
  "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
  -days 30 -sha256 -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
chmod 0600 "$tls/ca.key" "$tls/server.key"

# --- free ports from the kernel --------------------------------------------
read -r imap_port imaps_port < <(free_ports 2)

# --- users ------------------------------------------------------------------
rand() { openssl rand -hex 12; }
pass1=$(rand); pass2=$(rand); anypass=$(rand); token1=$(rand)
printf 'alice:{PLAIN}%s\nbob:{PLAIN}%s\n' "$pass1" "$pass2" >"$dir/dovecot/users"
printf 'alice:{PLAIN}%s\n' "$token1" >"$dir/dovecot/tokens"
chmod 0600 "$dir/dovecot/users" "$dir/dovecot/tokens"

if [ "$(id -u)" = 0 ]; then
  # The master runs as root; mail is written as an unprivileged user.
  internal_user=dovecot; internal_group=dovecot; login_user=dovenull
  id dovecot >/dev/null 2>&1 || { internal_user=nobody; internal_group=nogroup; }
  id dovenull >/dev/null 2>&1 || login_user=nobody
  mail_uid=$(id -u nobody); mail_gid=$(id -g nobody)
  chmod 0755 "$dir"
  chown "$mail_uid:$mail_gid" "$dir/mail"
  chown "$internal_user:$internal_group" "$dir/dovecot/users" "$dir/dovecot/tokens"
else
  internal_user=$(id -un); internal_group=$(id -gn); login_user=$internal_user
  mail_uid=$(id -u); mail_gid=$(id -g)
fi

conf=$dir/dovecot/dovecot.conf
sed -e "s|@DIR@|$dir|g" -e "s|@INSTANCE@|$$|g" \
  -e "s|@INTERNAL_USER@|$internal_user|g" -e "s|@INTERNAL_GROUP@|$internal_group|g" \
  -e "s|@LOGIN_USER@|$login_user|g" -e "s|@MAIL_UID@|$mail_uid|g" -e "s|@MAIL_GID@|$mail_gid|g" \
  -e "s|@IMAP_PORT@|$imap_port|g" -e "s|@IMAPS_PORT@|$imaps_port|g" \
  -e "s|@ANYUSER_PASS@|$anypass|g" \
  "$here/dovecot.conf.in" >"$conf"

dovecot -c "$conf"

# --- wait until both ports answer (about half a second) ---------------------
wait_for_ports "$imap_port" "$imaps_port" || { echo "start.sh: dovecot did not come up; see $dir/dovecot/dovecot.log" >&2; tail -n 20 "$dir/dovecot/dovecot.log" >&2 || true; exit 1; }

cat >"$dir/env" <<ENV
LP_TEST_SERVERS_DIR=$dir
LP_TEST_CA_FILE=$tls/ca.pem
LP_TEST_IMAP_HOST=127.0.0.1
LP_TEST_IMAP_PORT=$imap_port
LP_TEST_IMAPS_PORT=$imaps_port
LP_TEST_USER1=alice
LP_TEST_PASS1=$pass1
LP_TEST_ADDR1=alice@example.test
LP_TEST_USER2=bob
LP_TEST_PASS2=$pass2
LP_TEST_ADDR2=bob@example.test
LP_TEST_OAUTH_TOKEN1=$token1
LP_TEST_ANYUSER_PREFIX=t-
LP_TEST_ANYUSER_PASS=$anypass
LP_TEST_DOVECOT_AUTH_SOCKET=$dir/dovecot/run/auth-client
LP_TEST_DOVECOT_LMTP_SOCKET=$dir/dovecot/run/lmtp
LP_TEST_DOVECOT_CONF=$conf
ENV

for extra in "$here"/start-*.sh; do
  [ -x "$extra" ] || continue
  "$extra" "$dir"
done
