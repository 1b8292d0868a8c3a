// The address book: curated contacts, addresses seen in cached mail, and
// vCard import and export.
#include "db/contacts.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "base/gotext.h"
#include "base/utf8.h"
#include "db/internal/conn.h"
#include "db/vcard.h"
#include "mime/address.h"

namespace lp::db {

NormalizedAddress normalizeAddress(std::string_view text) {
  std::string t = TrimSpace(text);
  if (t.empty()) return {};
  // Full Unicode lower case, so that internationalised addresses typed in
  // another case still name one contact.
  if (auto a = mime::ParseAddress(t)) return {ToLowerUnicode(TrimSpace(a->Addr)), TrimSpace(a->Name)};
  if (mime::HasBareAddressShape(t)) return {ToLowerUnicode(t), ""};
  return {};
}

std::string CompletionText(const Contact& c) { return mime::DisplayAddress({c.DisplayName, c.Addr}); }

Result<std::vector<Contact>> ContactStore::ListContacts() {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare(
      "SELECT id, addr, display_name, source, created_at, phone, organization, title, note FROM contacts "
      "ORDER BY (display_name = '') ASC, display_name COLLATE NOCASE, addr"));
  std::vector<Contact> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.push_back({st.Int(0), st.Text(1), st.Text(2), st.Text(3), TimeFromUnix(st.Int(4)), st.Text(5), st.Text(6),
                   st.Text(7), st.Text(8)});
  }
  return out;
}

Result<int64_t> ContactStore::AddContact(std::string_view addr, std::string_view name, std::string_view source) {
  return AddContactWithMetadata(addr, name, source, {});
}

namespace {

// Adds or merges a contact. `kept` (a vCard text, '' for none) replaces the
// vCard properties kept from an earlier import only when not empty.
Result<int64_t> AddContactRow(internal::Conn& c, std::string_view addrText, std::string_view name,
                              std::string_view source, const ContactMetadata& meta, std::string_view kept) {
  NormalizedAddress na = normalizeAddress(addrText);
  if (na.Addr.empty()) return 0;
  std::string display = TrimSpace(name);
  if (display.empty()) display = na.Name;
  std::string src = source.empty() ? std::string("manual") : std::string(source);
  auto lk = c.Lock();
  {
    LP_ASSIGN(auto st, c.Prepare(
        "INSERT INTO contacts (addr, display_name, source, created_at, phone, organization, title, note, "
        "vcard_extra) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(addr) DO UPDATE SET "
        "display_name = CASE WHEN excluded.display_name != '' THEN excluded.display_name ELSE display_name END, "
        "source = excluded.source, "
        "phone = CASE WHEN excluded.phone != '' THEN excluded.phone ELSE phone END, "
        "organization = CASE WHEN excluded.organization != '' THEN excluded.organization ELSE organization END, "
        "title = CASE WHEN excluded.title != '' THEN excluded.title ELSE title END, "
        "note = CASE WHEN excluded.note != '' THEN excluded.note ELSE note END, "
        "vcard_extra = CASE WHEN excluded.vcard_extra != '' THEN excluded.vcard_extra ELSE vcard_extra END"));
    st.Args(na.Addr, display, src, UnixSeconds(NowSeconds()), TrimSpace(meta.Phone), TrimSpace(meta.Organization),
            TrimSpace(meta.Title), TrimSpace(meta.Note), std::string(kept));
    LP_TRY(st.Exec());
  }
  LP_ASSIGN(auto st, c.Prepare("SELECT id FROM contacts WHERE addr = ?"));
  st.Args(na.Addr);
  LP_ASSIGN(bool row, st.Step());
  if (!row) return Fail(kNoRows);
  return st.Int(0);
}

}  // namespace

Result<int64_t> ContactStore::AddContactWithMetadata(std::string_view addrText, std::string_view name,
                                           std::string_view source, const ContactMetadata& meta) {
  return AddContactRow(*conn_, addrText, name, source, meta, "");
}

namespace {

Status UpdateContactRow(internal::Conn& c, int64_t id, std::string_view addrText, std::string_view name,
                        const ContactMetadata* meta) {
  NormalizedAddress na = normalizeAddress(addrText);
  if (na.Addr.empty()) return {};
  std::string display = TrimSpace(name);
  if (display.empty()) display = na.Name;
  auto lk = c.Lock();
  int64_t n = 0;
  if (meta) {
    LP_ASSIGN(auto st, c.Prepare("UPDATE contacts SET addr = ?, display_name = ?, phone = ?, organization = ?, "
                                 "title = ?, note = ? WHERE id = ?"));
    LP_ASSIGN(n, st.Args(na.Addr, display, TrimSpace(meta->Phone), TrimSpace(meta->Organization),
                         TrimSpace(meta->Title), TrimSpace(meta->Note), id)
                     .Exec());
  } else {
    LP_ASSIGN(auto st, c.Prepare("UPDATE contacts SET addr = ?, display_name = ? WHERE id = ?"));
    LP_ASSIGN(n, st.Args(na.Addr, display, id).Exec());
  }
  // An edit of a contact that is gone must not look saved.
  if (n == 0) return Fail(kContactNotFound);
  return {};
}

}  // namespace

Status ContactStore::UpdateContact(int64_t id, std::string_view addr, std::string_view name) {
  return UpdateContactRow(*conn_, id, addr, name, nullptr);
}

Status ContactStore::UpdateContactWithMetadata(int64_t id, std::string_view addr, std::string_view name,
                                     const ContactMetadata& meta) {
  return UpdateContactRow(*conn_, id, addr, name, &meta);
}

Status ContactStore::DeleteContact(int64_t id) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM contacts WHERE id = ?"));
  LP_TRY(st.Args(id).Exec());
  return {};
}

Result<std::vector<std::string>> ContactStore::ContactAddresses() {
  LP_ASSIGN(auto contacts, ListContacts());
  std::vector<std::string> out;
  out.reserve(contacts.size());
  for (const auto& c : contacts) out.push_back(CompletionText(c));
  return out;
}

Result<std::vector<Contact>> ContactStore::SeenAddresses() {
  LP_ASSIGN(auto curated, ListContacts());
  std::unordered_set<std::string> known;
  for (const auto& c : curated) known.insert(c.Addr);
  LP_ASSIGN(auto pieces, internal::Whole(*this).ListAddresses());
  std::vector<Contact> seen;
  std::unordered_map<std::string, size_t> index;
  for (const auto& piece : pieces) {
    NormalizedAddress na = normalizeAddress(piece);
    if (na.Addr.empty() || known.contains(na.Addr)) continue;
    auto [it, added] = index.try_emplace(na.Addr, seen.size());
    if (added) {
      Contact c;
      c.Addr = na.Addr;
      c.DisplayName = na.Name;
      c.Source = "seen";
      seen.push_back(std::move(c));
    } else if (seen[it->second].DisplayName.empty() && !na.Name.empty()) {
      seen[it->second].DisplayName = na.Name;
    }
  }
  std::vector<std::pair<std::string, size_t>> order;
  order.reserve(seen.size());
  for (size_t i = 0; i < seen.size(); ++i) order.emplace_back(ToLowerUnicode(seen[i].DisplayName), i);
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return seen[a.second].Addr < seen[b.second].Addr;
  });
  std::vector<Contact> out;
  out.reserve(seen.size());
  for (const auto& [name, i] : order) out.push_back(std::move(seen[i]));
  return out;
}

Result<std::vector<std::string>> ContactStore::AutocompleteAddresses() {
  LP_ASSIGN(auto out, ContactAddresses());
  LP_ASSIGN(auto seen, SeenAddresses());
  for (const auto& c : seen) out.push_back(CompletionText(c));
  return out;
}

namespace {

std::string CardDisplayName(const VCard& card) {
  std::string fn = card.PreferredValue("FN");
  if (!fn.empty()) return fn;
  const VCardField* n = card.Preferred("N");
  if (!n) return "";
  auto parts = SplitStructured(n->Raw);
  parts.resize(5);
  // N is family; given; additional; prefix; suffix. The name reads prefix,
  // given, additional, family, suffix.
  std::string out;
  for (size_t i : {3u, 1u, 2u, 0u, 4u}) {
    std::string p = TrimSpace(parts[i]);
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::string CardOrganization(const VCard& card) {
  auto it = card.Fields.find("ORG");
  if (it == card.Fields.end()) return "";
  // ORG is structured (organisation; unit; ...): its components are shown
  // joined by ", ".
  auto join = [](const VCardField& f) {
    std::string out;
    for (const auto& p : SplitStructured(f.Raw)) {
      std::string t = TrimSpace(p);
      if (t.empty()) continue;
      if (!out.empty()) out += ", ";
      out += t;
    }
    return out;
  };
  if (const VCardField* pref = card.Preferred("ORG")) {
    if (std::string v = join(*pref); !v.empty()) return v;
  }
  for (const auto& f : it->second)
    if (std::string v = join(f); !v.empty()) return v;
  return "";
}

// TEL in vCard 4.0 is often a URI ("tel:+1-555-0100"): the contact keeps
// the number itself.
std::string PhoneNumber(std::string_view value) {
  std::string tel = TrimSpace(value);
  if (tel.size() > 4 && EqualFoldASCII(std::string_view(tel).substr(0, 4), "tel:")) tel = TrimSpace(tel.substr(4));
  return tel;
}

std::string CardPhone(const VCard& card) { return PhoneNumber(card.PreferredValue("TEL")); }

// An EMAIL value is taken only when it parses as one address (bare, or
// with a display name) and holds no control character: an escaped line
// break ("x@y\nBcc: z@w"), a tab or a bare "=?,;\"@\"" is no address.
bool UsableCardAddress(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  if (!ValidUTF8(value) || SanitizeText(value) != value) return false;  // C1 controls
  return mime::ParseAddress(TrimSpace(value)).has_value();
}

// What the row does not hold of an imported card, kept for the export: the
// structured name (with the name the row took from the card, so that a
// renamed contact drops it) and the TYPE parameters of the address and of the phone.
std::string KeptCardText(const VCard& card, const VCardField& email, const std::string& storedName) {
  VCard kept;
  auto onlyType = [](const VCardField& f) {
    VCardField out = f;
    out.Group.clear();
    out.Params.clear();
    if (auto it = f.Params.find("TYPE"); it != f.Params.end()) out.Params["TYPE"] = it->second;
    return out;
  };
  const VCardField* n = card.Preferred("N");
  if (n && !TrimSpace(n->Raw).empty()) {
    VCardField nf = *n;
    nf.Group.clear();
    nf.Params.clear();
    kept.Fields["N"].push_back(std::move(nf));
    kept.Add("FN", storedName);
  }
  if (email.Params.contains("TYPE")) kept.Fields["EMAIL"].push_back(onlyType(email));
  if (const VCardField* tel = card.Preferred("TEL"); tel && tel->Params.contains("TYPE")) {
    kept.Fields["TEL"].push_back(onlyType(*tel));
  }
  if (kept.Fields.empty()) return "";
  std::ostringstream out;
  if (!WriteVCard(out, kept)) return "";
  return out.str();
}

}  // namespace

VCardImport ContactStore::ImportVCard(std::istream& in) {
  VCardImport result;
  // One transaction: a file of thousands of cards is one write, and a
  // failed import leaves the book as it was.
  auto tx = conn_->Begin();
  if (!tx) {
    result.Err = tx.error();
    return result;
  }
  VCardReader reader(in);
  int cardNo = 0;
  while (auto card = reader.Next()) {
    ++cardNo;
    std::string name = CardDisplayName(*card);
    ContactMetadata meta{CardPhone(*card), CardOrganization(*card), card->PreferredValue("TITLE"),
                         card->PreferredValue("NOTE")};
    auto emails = card->Fields.find("EMAIL");
    bool any = false;
    if (emails != card->Fields.end()) {
      for (const auto& f : emails->second) {
        if (TrimSpace(f.Value).empty()) continue;
        if (!UsableCardAddress(f.Value)) {
          result.Problems.push_back(fmt::format("card {}: unusable address {}", cardNo, Quote(f.Value)));
          continue;
        }
        // An export writes the address as FN of a nameless contact: it
        // reads back nameless.
        const bool nameIsAddress = EqualFoldASCII(TrimSpace(name), TrimSpace(f.Value));
        const std::string stored = nameIsAddress ? "" : name;
        auto id = AddContactRow(*conn_, f.Value, stored, "vcard", meta, KeptCardText(*card, f, stored));
        if (!id) {
          result.Err = id.error();
          break;
        }
        if (*id != 0) {
          ++result.Count;
          any = true;
        } else {
          result.Problems.push_back(fmt::format("card {}: unusable address {}", cardNo, Quote(f.Value)));
        }
      }
    }
    if (result.Err) break;
    if (!any && (emails == card->Fields.end() || emails->second.empty())) {
      result.Problems.push_back(
          fmt::format("card {}{}: no e-mail address", cardNo, name.empty() ? "" : " (" + Quote(name) + ")"));
    }
  }
  // Reader problems come first: they name input lines.
  auto problems = reader.Problems();
  problems.insert(problems.end(), result.Problems.begin(), result.Problems.end());
  result.Problems = std::move(problems);
  if (!result.Err && reader.StreamFailed()) result.Err = Error("vcard: read failed");
  if (!result.Err) {
    if (auto st = tx->Commit(); !st) result.Err = st.error();
  }
  if (result.Err) result.Count = 0;  // rolled back
  return result;
}

Status ContactStore::ExportVCard(std::ostream& out) {
  LP_ASSIGN(auto contacts, ListContacts());
  // The vCard properties kept from imports, by contact.
  std::unordered_map<int64_t, VCard> kept;
  {
    auto lk = conn_->Lock();
    LP_ASSIGN(auto st, conn_->Prepare("SELECT id, vcard_extra FROM contacts WHERE vcard_extra != ''"));
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      std::istringstream in(st.Text(1));
      VCardReader reader(in);
      if (auto card = reader.Next()) kept.emplace(st.Int(0), std::move(*card));
    }
  }
  for (const auto& c : contacts) {
    VCard card;
    card.Add("FN", c.DisplayName.empty() ? c.Addr : c.DisplayName);
    card.Add("EMAIL", c.Addr);
    if (!c.Phone.empty()) card.Add("TEL", c.Phone);
    if (auto it = kept.find(c.ID); it != kept.end()) {
      // Only what still describes the contact: N while the name is the one
      // it came with, a TYPE while the address or the phone is the same.
      const VCard& k = it->second;
      if (k.PreferredValue("FN") == c.DisplayName && k.Fields.contains("N")) card.Fields["N"] = k.Fields.at("N");
      if (const VCardField* e = k.Preferred("EMAIL"); e && normalizeAddress(e->Value).Addr == c.Addr) {
        card.Fields["EMAIL"].front().Params = e->Params;
      }
      if (const VCardField* t = k.Preferred("TEL"); t && !c.Phone.empty() && PhoneNumber(t->Value) == c.Phone) {
        card.Fields["TEL"].front().Params = t->Params;
      }
    }
    if (!c.Organization.empty()) card.Add("ORG", c.Organization);
    if (!c.Title.empty()) card.Add("TITLE", c.Title);
    if (!c.Note.empty()) card.Add("NOTE", c.Note);
    LP_TRY(WriteVCard(out, card));
  }
  out.flush();
  if (!out) return Fail("vcard: write failed");
  return {};
}

}  // namespace lp::db
