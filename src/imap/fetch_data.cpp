/*
 * Turns one untagged FETCH response, already split into values, into a FetchedMessage. ParseFetch
 * walks the item list as name and value pairs, and the helpers flatten the envelope's strings and
 * address lists for it. A broken list structure fails the whole response, while some odd values
 * merely leave their field unset.
 */
#include "imap/fetch_data.h"

#include "base/utf8.h"

namespace lp::imap {
namespace {

Error Bad(const std::string& why) { return Error(kMalformed, "imap: malformed FETCH: " + why); }

// NIL and an empty string come out alike, so callers cannot tell them apart.
std::string StrOrEmpty(const Value& v) { return v.IsNil() || v.IsList() ? std::string() : v.Text; }

std::vector<EnvelopeAddress> Addresses(const Value& v) {
  std::vector<EnvelopeAddress> out;
  if (!v.IsList()) return out;
  for (const Value& a : v.List) {
    if (!a.IsList() || a.List.size() < 4) continue;
    EnvelopeAddress ea;
    ea.Name = StrOrEmpty(a.List[0]);
    ea.Mailbox = StrOrEmpty(a.List[2]);
    ea.Host = StrOrEmpty(a.List[3]);
    // The end of a group ("(NIL NIL NIL NIL)") carries nothing to show.
    if (a.List[2].IsNil() && a.List[3].IsNil()) continue;
    // A group's start, such as (NIL NIL "team" NIL), gets this far and is kept with an empty Host.
    out.push_back(std::move(ea));
  }
  return out;
}

}  // namespace

Result<std::optional<FetchedMessage>> ParseFetch(const Response& r) {
  // Another kind of response is a success holding nullopt, so callers can pass in every untagged
  // response of a reply.
  if (r.Kind != ResponseKind::kUntagged || r.NumberedName() != "FETCH") return std::optional<FetchedMessage>();
  if (r.Data.size() < 3 || !r.Data[2].IsList()) return Fail(Bad("no item list"));
  FetchedMessage m;
  m.SeqNum = static_cast<uint32_t>(*r.NumberedValue());
  const auto& items = r.Data[2].List;
  for (size_t i = 0; i < items.size(); i += 2) {
    const Value& key = items[i];
    if (!key.IsAtom()) return Fail(Bad("item name is no atom"));
    if (i + 1 >= items.size()) return Fail(Bad("item " + key.Text + " without value"));
    const Value& val = items[i + 1];
    std::string name = ToLowerASCII(key.Text);
    if (name == "uid") {
      auto n = val.Number();
      // Without the range check the cast would wrap a larger number into some other message's UID.
      if (!n || *n > UINT32_MAX) return Fail(Bad("bad UID"));
      m.UID = static_cast<uint32_t>(*n);
    } else if (name == "flags") {
      if (!val.IsList()) return Fail(Bad("FLAGS is no list"));
      // Set for an empty list too, which tells "FLAGS ()" from a response without FLAGS.
      m.HasFlags = true;
      for (const Value& f : val.List) {
        if (f.IsAtom() || f.IsString()) m.Flags.push_back(f.Text);
      }
    } else if (name == "internaldate") {
      if (!val.IsNil()) m.InternalDate = ParseInternalDate(val.Text);
    } else if (name == "rfc822.size") {
      m.Size = val.Number();
    } else if (name == "modseq") {
      // The number comes in a list of its own, as in "MODSEQ (12345)"; another shape leaves ModSeq
      // unset.
      if (val.IsList() && val.List.size() == 1) m.ModSeq = val.List[0].Number();
    } else if (name == "envelope") {
      // The fields are told apart by position alone, so all ten must be there.
      if (!val.IsList() || val.List.size() < 10) return Fail(Bad("short ENVELOPE"));
      const auto& e = val.List;
      RawEnvelope env;
      env.Date = StrOrEmpty(e[0]);
      env.Subject = StrOrEmpty(e[1]);
      env.From = Addresses(e[2]);
      env.Sender = Addresses(e[3]);
      env.ReplyTo = Addresses(e[4]);
      env.To = Addresses(e[5]);
      env.Cc = Addresses(e[6]);
      env.Bcc = Addresses(e[7]);
      env.InReplyTo = StrOrEmpty(e[8]);
      env.MessageID = StrOrEmpty(e[9]);
      m.Envelope = std::move(env);
    } else if (name.starts_with("body[") || name.starts_with("binary[") || name == "rfc822" ||
               name == "rfc822.header" || name == "rfc822.text") {
      std::string section;
      if (name == "rfc822") {
        section = "";
      } else if (name == "rfc822.header") {
        section = "HEADER";
      } else if (name == "rfc822.text") {
        section = "TEXT";
      } else {
        // Cut from key.Text, not the lowered name, to keep the server's case: "BODY[HEADER]" has
        // its brackets at 4 and 11, giving the 6 characters from 5. Anything after the last
        // bracket, such as "<0>", is dropped.
        size_t open = key.Text.find('['), close = key.Text.rfind(']');
        if (close == std::string::npos || close < open) return Fail(Bad("bad section"));
        section = key.Text.substr(open + 1, close - open - 1);
      }
      // A NIL body still adds an entry; fetchedOf takes a message with neither sections nor
      // envelope for a mere flag update.
      m.Sections.emplace_back(std::move(section), val.IsNil() ? std::string() : val.Text);
    }
    // Other items (BODYSTRUCTURE, ...) are not used.
  }
  return std::optional<FetchedMessage>(std::move(m));
}

}  // namespace lp::imap
