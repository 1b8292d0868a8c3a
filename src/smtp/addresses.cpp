// RFC 5322 address parsing through GMime.
#include <gmime/gmime.h>

#include <mutex>

#include "smtp/outgoing.h"

namespace lp::smtp {

namespace {

// GMime has to be initialized before its other calls. call_once makes concurrent first callers
// wait until that is done.
void ensureGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

struct OptionsDeleter {
  void operator()(GMimeParserOptions* o) const { g_mime_parser_options_free(o); }
};
// The address list is a GObject, so it is released by dropping a reference, unlike the parser
// options, which have their own free function.
struct ObjectDeleter {
  void operator()(void* o) const { g_object_unref(o); }
};

// Flattens groups by recursion: the members are added in order and the group's own name is
// dropped. A null name or address becomes an empty string.
void collect(InternetAddressList* list, std::vector<ParsedAddress>& out) {
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      const char* name = internet_address_get_name(a);
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      out.push_back({name ? name : "", addr ? addr : ""});
    } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
      collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
    }
  }
}

}  // namespace

Result<std::vector<ParsedAddress>> ParseAddressList(std::string_view text) {
  ensureGMime();
  std::string s(text);
  // c_str() ends at the first NUL, so GMime would parse only the text before it and the rest would
  // go unnoticed.
  if (s.find('\0') != std::string::npos) return Fail("mail: invalid address list");
  std::unique_ptr<GMimeParserOptions, OptionsDeleter> opts(g_mime_parser_options_new());
  g_mime_parser_options_set_address_compliance_mode(opts.get(), GMIME_RFC_COMPLIANCE_STRICT);
  std::unique_ptr<InternetAddressList, ObjectDeleter> list(internet_address_list_parse(opts.get(), s.c_str()));
  if (!list) return Fail("mail: invalid address list");
  std::vector<ParsedAddress> out;
  collect(list.get(), out);
  // A group without members parses but yields no mailbox.
  if (out.empty()) return Fail("mail: no address");
  for (const auto& a : out) {
    // A mailbox needs a local part and a domain.
    auto at = a.Address.rfind('@');
    // One address that fails here rejects the whole list. The last '@' is used because a quoted
    // local part may contain one itself.
    if (at == std::string::npos || at == 0 || at + 1 == a.Address.size()) {
      return Fail("mail: missing '@' or angle-addr");
    }
  }
  return out;
}

// The count is taken after groups are flattened, so a group with exactly one member is accepted.
Result<ParsedAddress> ParseAddress(std::string_view text) {
  LP_ASSIGN(auto list, ParseAddressList(text));
  if (list.size() != 1) return Fail("mail: expected single address");
  return list.front();
}

}  // namespace lp::smtp
