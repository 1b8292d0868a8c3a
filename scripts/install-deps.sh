#!/usr/bin/env bash
# Installs every Debian package larkpost needs to build, test and run.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache git
  # libraries
  libsqlite3-dev libssl-dev libcurl4-openssl-dev libgmime-3.0-dev libtomlplusplus-dev
  nlohmann-json3-dev libgumbo-dev libcmark-gfm-dev libcmark-gfm-extensions-dev libutf8proc-dev
  libre2-dev libstb-dev libwebp-dev libarchive-dev libfmt-dev zlib1g-dev libhowardhinnant-date-dev
  libseccomp-dev
  # word lists of the spell checker (read at build time)
  wamerican scowl hunspell-es hunspell-tools wspanish fortunes-es
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang-19 libclang-rt-19-dev llvm-19 lld-19
  # the layout and naming checks (scripts/format.sh, scripts/tidy.sh)
  clang-format-19 clang-tidy-19
  # real peers and helpers used by the tests
  dovecot-imapd dovecot-lmtpd python3 python3-aiosmtpd tmux gnupg openssl dnsmasq-base
  libsecret-tools gnome-keyring dbus dbus-x11 xclip xsel xvfb
  # runtime helpers (bubblewrap makes every plugin's world)
  ca-certificates less bubblewrap
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The Debian dovecot package enables and starts a system instance; the tests run their own.
if command -v systemctl >/dev/null 2>&1; then
  $SUDO systemctl disable --now dovecot >/dev/null 2>&1 || true
fi
