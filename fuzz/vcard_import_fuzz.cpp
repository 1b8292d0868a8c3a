// vCard import into the address book, as the contact manager runs it on a
// file the user picked: only addresses become contacts, a failed import
// keeps nothing, every problem is reported on one line, and the book
// exported and imported again is the same book.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "check.h"
#include "db/contacts.h"
#include "db/db.h"
#include "mime/address.h"

namespace {

std::shared_ptr<lp::db::DB> store;

using Row = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;

std::vector<Row> Book() {
  auto list = store->ListContacts();
  FUZZ_CHECK(list);
  std::vector<Row> out;
  for (const auto& c : *list) out.emplace_back(c.Addr, c.DisplayName, c.Phone, c.Organization, c.Title, c.Note);
  return out;
}

lp::db::VCardImport Import(const std::string& text) {
  FUZZ_CHECK(store->Exec("DELETE FROM contacts"));
  std::istringstream in(text);
  return store->ImportVCard(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  if (!store) {
    auto s = lp::db::OpenPath(":memory:");
    FUZZ_CHECK(s);
    store = *s;
  }
  auto r = Import(std::string(reinterpret_cast<const char*>(data), size));
  auto book = Book();
  if (r.Err) {
    FUZZ_CHECK(book.empty() && r.Count == 0);
    return 0;
  }
  for (const auto& p : r.Problems) FUZZ_CHECK(p.find_first_of("\r\n") == std::string::npos);
  for (const auto& row : book) {
    const std::string& addr = std::get<0>(row);
    for (unsigned char c : addr) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    FUZZ_CHECK(lp::mime::ParseAddress(addr));
  }
  std::ostringstream exported;
  FUZZ_CHECK(store->ExportVCard(exported));
  auto again = Import(exported.str());
  FUZZ_CHECK(!again.Err && again.Problems.empty());
  FUZZ_CHECK(Book() == book);
  std::ostringstream second;
  FUZZ_CHECK(store->ExportVCard(second));
  FUZZ_CHECK(second.str() == exported.str());
  return 0;
}
