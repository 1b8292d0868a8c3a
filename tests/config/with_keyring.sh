#!/bin/sh
# Runs a command against a real Secret Service: a private D-Bus session with
# its own gnome-keyring whose home is a fresh temporary folder.
#   with_keyring.sh unlocked CMD...   the login keyring exists and is unlocked
#   with_keyring.sh locked CMD...     the daemon runs but no keyring was unlocked
# Exits 77 (skipped) when the session tools are missing.
set -eu
mode=$1
shift
for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool not installed" >&2; exit 77; }
done
home=$(mktemp -d "${TMPDIR:-/tmp}/lpkeyring.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_CONFIG_HOME="$home/config" LARKPOST_KEYRING_SESSION="$mode"
unset DISPLAY WAYLAND_DISPLAY LARKPOST_DISABLE_KEYRING || true
dbus-run-session -- sh -c '
  if [ "$LARKPOST_KEYRING_SESSION" = unlocked ]; then
    echo larkpost-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  else
    gnome-keyring-daemon --start --components=secrets >/dev/null
  fi
  exec "$@"' sh "$@" 2> "$home/session.err" || { rc=$?; grep -v "fd limit" "$home/session.err" >&2 || true; exit $rc; }
grep -v -e "fd limit" -e SystemPrompter -e "cannot open display" -e "^$" "$home/session.err" >&2 || true
