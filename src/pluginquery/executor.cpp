/*
 * Answers a parsed query by handing it to the function its method names, inside one read snapshot,
 * and returns the text that function builds. The cursor functions work as a pair: EncodeCursor
 * packs a date, a row id and a query hash into URL-safe Base64, and DecodeCursor gives the date
 * and id back only when the hash equals the one its caller passes. CleanText and SampleStats
 * depend on their arguments alone.
 */
#include "pluginquery/executor.h"

#include "pluginquery/internal/executor.h"

namespace lp::pluginquery {

using namespace internal;

std::string CleanText(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    auto [cp, n] = DecodeRune(s.substr(i));
    std::string_view piece = s.substr(i, n);
    i += n;
    // A decoded U+FFFD can mean a bad byte or a real replacement character; only the latter is
    // spelled with these three bytes, and it is kept.
    if (cp == 0xFFFD && piece != "\xEF\xBF\xBD") continue;  // invalid byte
    if (cp == '\t' || cp == '\n' || cp == '\r') {
      out += ' ';
      continue;
    }
    if (plugin::hasHiddenRunes(piece)) continue;
    out += piece;
  }
  return TrimSpace(out);
}

std::string QueryHash(const ReportContext& rc, const Query& q) {
  // An unset filter hashes as "-", so it stays distinct from one set to false.
  auto tri = [](const std::optional<bool>& b) -> std::string { return b ? (*b ? "true" : "false") : "-"; };
  // Names are quoted so that a "|" inside one cannot pass for the boundary between two fields.
  auto text = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", q.Method, q.Scope, q.Sort, tri(q.Filters.Read),
                          tri(q.Filters.Starred), tri(q.Filters.HasAttachment), Quote(q.Filters.Account),
                          Quote(q.Filters.Mailbox), InstantUnix(q.Filters.DateFrom), InstantUnix(q.Filters.DateTo),
                          Quote(rc.AccountName), Quote(rc.MailboxName));
  return Hash16(text);
}

std::string EncodeCursor(int64_t date, int64_t id, std::string_view hash) {
  std::string j = fmt::format("{{\"d\":{},\"i\":{},\"h\":", date, id);
  json::AppendQuoted(j, hash);
  j += '}';
  return Base64Encode(j, {.URL = true, .Pad = false});
}

namespace detail {

Result<std::pair<int64_t, int64_t>> DecodeCursor(std::string_view cursor, std::string_view hash) {
  auto bad = [] { return Fail(QErr(kInvalidCursor, "cursor does not belong to this query; start again without a cursor")); };
  std::string std64(cursor);
  // The standard alphabet and padding are refused before the mapping, so a cursor has to be in the
  // form EncodeCursor writes.
  for (auto& c : std64) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') return bad();
  }
  auto raw = Base64Decode(std64);
  if (!raw) return bad();
  auto v = json::SingleValue(*raw, "trailing");
  if (!v) return bad();
  auto ms = json::ObjectMembers(*v);
  if (!ms) return bad();
  int64_t d = 0, i = 0;
  std::string h;
  if (const auto* m = json::FindMember(*ms, "d"); m && !json::DecodeInt(m->Raw, "d", d)) return bad();
  if (const auto* m = json::FindMember(*ms, "i"); m && !json::DecodeInt(m->Raw, "i", i)) return bad();
  if (const auto* m = json::FindMember(*ms, "h"); m && !json::DecodeString(m->Raw, "h", h)) return bad();
  // A missing id stays 0 and is refused here, as row ids start at 1.
  if (h != hash || i < 1) return bad();
  return std::pair{d, i};
}

std::string RFC3339(db::Time t, const date::time_zone* zone) {
  if (db::IsUnset(t)) return "";
  return FormatInZone(t, zone);
}

Stats SampleStats(std::vector<int64_t> s) {
  Stats st;
  if (s.empty()) return st;
  std::sort(s.begin(), s.end());
  st.Count = static_cast<int64_t>(s.size());
  size_t n = s.size();
  // An even count takes the truncated mean of the two middle values: 10, 20, 40, 90 gives (20 +
  // 40) / 2 = 30, while the mean below is 160 / 4 = 40.
  st.Median = n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
  int64_t sum = 0;
  for (auto v : s) sum += v;
  st.Mean = sum / st.Count;
  return st;
}

}  // namespace detail

Result<std::string> Executor::ExecuteQuery(const Context& ctx, const Query& q, const ReportContext& rc) {
  if (!DB) return Fail("no mail cache");
  if (auto err = ctx.Err()) return Fail(*err);
  QueryEnv e = env(*this, rc);
  if (!e.Loc) return Fail("no time zone database");
  // A query reads one snapshot of the store: what it reads in turn (a
  // window's rows and then their conversations' member counts, the
  // stretches of a thread page, rows and their annotations) agrees, whatever
  // a sync commits in between.
  LP_ASSIGN(db::Tx snapshot, DB->BeginRead());
  const auto& m = q.Method;
  if (m == "query.messages") return messages(*this, e, q, rc);
  if (m == "query.threads") return threads(*this, e, q, rc);
  if (m == "analytics.volume") return volume(*this, e, q);
  if (m == "analytics.categories") return categories(*this, e, q);
  if (m == "analytics.attention") return attentionCounts(*this, e);
  if (m == "analytics.response_times") return responseTimes(*this, e, q);
  if (m == "analytics.contacts") return contacts(*this, e, q);
  if (m == "query.annotations") return annotations(*this, q);
  if (m == "query.classification") return classification(*this, q);
  return Fail(QErr(kInvalidQuery, "unknown method " + m));
}

}  // namespace lp::pluginquery
