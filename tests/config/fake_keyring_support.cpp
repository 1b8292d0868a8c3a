/*
 * Builds a fake secret-tool that the code under test finds through PATH and runs like the real
 * one. The script and these methods share one directory: the script reads the mode file on each
 * call, so SetMode() takes effect at once, and both sides keep an item in a file named after its
 * key.
 */
#include "config/fake_keyring.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "config/keychain.h"

namespace lp::test {

namespace {
// The loop leaves the last argument in key, which is then written in hex for the file name: "ai"
// becomes item.6169. ItemPath() has to build the same name, or tests and script would miss each
// other's items.
const char* kScript = R"(#!/bin/sh
PATH=/usr/bin:/bin
dir=$(dirname "$0")
printf '%s\n' "$*" >> "$dir/argv.log"
cmd=$1
for key; do :; done
name=$(printf %s "$key" | od -An -tx1 | tr -d ' \n')
mode=$(cat "$dir/mode")
case "$cmd" in
  store)
    case "$mode" in
      storefail) echo "Cannot create an item in a locked collection" >&2; exit 1 ;;
      refuse) [ "$key" = selftest ] || { echo "refused" >&2; exit 1; } ;;
      hang) sleep 30 ;;
    esac
    cat > "$dir/item.$name"
    [ "$mode" = mismatch ] && echo other > "$dir/item.$name"
    exit 0 ;;
  lookup)
    [ -f "$dir/item.$name" ] || exit 1
    cat "$dir/item.$name" ;;
  clear)
    [ "$mode" = clearfail ] && [ "$key" != selftest ] && { echo "Cannot delete an item in a locked collection" >&2; exit 1; }
    rm -f "$dir/item.$name" ;;
  *) exit 2 ;;
esac
)";
}  // namespace

// path_ is built from dir_, so dir_ must stay declared before it.
FakeKeyring::FakeKeyring(const std::string& mode)
    : path_("PATH", dir_.path() + ":/usr/bin:/bin"), disable_("LARKPOST_DISABLE_KEYRING", std::nullopt) {
  WriteTextFile(dir_.Join("secret-tool"), kScript, 0755);
  SetMode(mode);
  WriteTextFile(dir_.Join("argv.log"), "");
  config::ResetKeyringStateForTesting();
}

void FakeKeyring::SetMode(const std::string& mode) { WriteTextFile(dir_.Join("mode"), mode + "\n"); }

std::string FakeKeyring::ItemPath(const std::string& key) const {
  std::string hex;
  // The unsigned type keeps bytes from 0x80 up at two hex digits, as od prints them.
  for (unsigned char c : key) hex += fmt::format("{:02x}", c);
  return dir_.Join("item." + hex);
}

std::string FakeKeyring::Item(const std::string& key) const {
  auto r = ReadFile(ItemPath(key));
  return r ? *r : std::string();
}

bool FakeKeyring::Has(const std::string& key) const { return FileExists(ItemPath(key)); }

// Writes the file directly, so nothing is added to argv.log.
void FakeKeyring::Put(const std::string& key, const std::string& value) { WriteTextFile(ItemPath(key), value + "\n"); }

std::string FakeKeyring::ArgvLog() const {
  auto r = ReadFile(dir_.Join("argv.log"));
  return r ? *r : std::string();
}

int FakeKeyring::Count(const std::string& needle) const {
  std::string log = ArgvLog();
  int n = 0;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // A last line without a newline is counted too.
    if (end == std::string::npos) end = log.size();
    if (log.substr(start, end - start).find(needle) != std::string::npos) n++;
    start = end + 1;
  }
  return n;
}

}  // namespace lp::test
