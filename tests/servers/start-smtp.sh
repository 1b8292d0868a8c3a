#!/usr/bin/env bash
# Starts the test SMTP submission server (smtp_server.py) once Dovecot is up:
# STARTTLS-required and implicit-TLS ports on 127.0.0.1, AUTH through
# Dovecot's auth socket, delivery through its LMTP socket. Appends
# LP_TEST_SMTP_PORT and LP_TEST_SMTPS_PORT to DIR/env. Run by start.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: start-smtp.sh DIR}
dir=$(cd "$dir" && pwd)
. "$here/servers-lib.sh"
py=/usr/bin/python3
[ -x "$py" ] || py=python3

auth_socket=$(sed -n 's/^LP_TEST_DOVECOT_AUTH_SOCKET=//p' "$dir/env")
lmtp_socket=$(sed -n 's/^LP_TEST_DOVECOT_LMTP_SOCKET=//p' "$dir/env")
[ -n "$auth_socket" ] && [ -n "$lmtp_socket" ] || { echo "start-smtp.sh: Dovecot sockets missing from $dir/env" >&2; exit 1; }

mkdir -p "$dir/smtp"
read -r smtp_port smtps_port < <(free_ports 2)

ready=$dir/smtp/ready
rm -f "$ready"
"$py" "$here/smtp_server.py" --cert "$dir/tls/server.pem" --key "$dir/tls/server.key" \
  --auth-socket "$auth_socket" --lmtp-socket "$lmtp_socket" \
  --port "$smtp_port" --tls-port "$smtps_port" --ready-file "$ready" \
  >"$dir/smtp/smtp.log" 2>&1 </dev/null &
echo $! >"$dir/smtp/smtp.pid"

for _ in $(seq 1 200); do
  [ -f "$ready" ] && break
  kill -0 "$(cat "$dir/smtp/smtp.pid")" 2>/dev/null || break
  sleep 0.05
done
if [ ! -f "$ready" ]; then
  echo "start-smtp.sh: SMTP server did not come up; see $dir/smtp/smtp.log" >&2
  tail -n 20 "$dir/smtp/smtp.log" >&2 || true
  exit 1
fi

cat >>"$dir/env" <<ENV
LP_TEST_SMTP_HOST=127.0.0.1
LP_TEST_SMTP_PORT=$smtp_port
LP_TEST_SMTPS_PORT=$smtps_port
ENV
