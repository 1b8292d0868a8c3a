// Search: free words through the full-text table (the last word a prefix,
// ranked by bm25) and #tag terms through signals, categories and mail tags.
#include "db/internal/search_sql.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <unordered_set>

#include <utf8proc.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "db/internal/conn.h"

namespace lp::db {

namespace {

// The length of a quoted tag at the start of s: one or more "#", a double
// quote, then characters other than a quote, a backslash or a line feed, or
// a backslash and any character but a line feed, up to a closing quote or
// the end of the text. 0 when s does not start with one.
size_t QuotedTagLength(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == '#') ++i;
  if (i == 0 || i >= s.size() || s[i] != '"') return 0;
  ++i;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\\') {
      if (i + 1 < s.size() && s[i + 1] != '\n') {
        i += 2;
        continue;
      }
      return 0;
    }
    if (c == '\n') return 0;
    ++i;
  }
  return i;  // unclosed up to the end
}

// Splits the search text into tokens: quoted tags, else runs of
// non-space characters.
std::vector<std::string> Tokens(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    if (IsSpaceASCII(s[i])) {
      ++i;
      continue;
    }
    size_t n = QuotedTagLength(s.substr(i));
    if (n == 0) {
      n = 0;
      while (i + n < s.size() && !IsSpaceASCII(s[i + n])) ++n;
    }
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

constexpr size_t kMaxTagTerms = 100;
// Past this many distinct words of a text of punctuation only, each tested
// against five columns, the statement would outgrow the store's limits.
constexpr size_t kMaxLiteralWords = 100;

// The columns of the full-text index, which a text without any word the
// index knows is looked for in, as written.
constexpr const char* kTextColumns[] = {"subject", "from_addr", "to_addr", "cc_addr", "body_text"};
// No category or mail tag name is this long; a longer term (whose LIKE
// pattern the store would refuse as too complex) matches nothing.
constexpr size_t kMaxTagTermBytes = 10000;

struct TagSignal {
  std::vector<std::string> Aliases;
  const char* Key;
  std::vector<std::string> PluginValues;
  std::vector<std::string> OverrideValues;
};

const TagSignal kTagSignals[] = {
    {{"reply", "needs_reply", "needs-reply", "needsreply"}, "needs_reply", {"true", "yes", "1"}, {"true"}},
    {{"urgent", "urgency"}, "urgency", {"high", "urgent", "critical"}, {"high"}},
    {{"important", "importance"}, "importance", {"high"}, {"high"}},
};

bool KeptTagChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' || c == '+' || c == '-' || c == '.' ||
         c == '_';
}

std::string TagTerm(std::string_view token) {
  while (!token.empty() && token.front() == '#') token.remove_prefix(1);
  if (!token.empty() && token.front() == '"') {
    token.remove_prefix(1);
    if (!token.empty() && token.back() == '"') token.remove_suffix(1);
    std::string out;
    for (size_t i = 0; i < token.size(); ++i) {
      if (token[i] == '\\' && i + 1 < token.size() && (token[i + 1] == '"' || token[i + 1] == '\\')) {
        out += token[++i];
      } else {
        out += token[i];
      }
    }
    return ToLowerUnicode(out);
  }
  std::string lower = ToLowerUnicode(token);
  std::string out;
  for (char c : lower)
    if (KeptTagChar(c)) out += c;
  return out;
}

bool IssueNumber(std::string_view token) {
  while (!token.empty() && token.front() == '#') token.remove_prefix(1);
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A LIKE pattern matching texts that begin with the term literally.
std::string PrefixPattern(std::string_view term) {
  std::string p;
  for (char c : term) {
    if (c == '\\' || c == '_' || c == '%') p += '\\';
    p += c;
  }
  p += '%';
  return p;
}

// The keys whose annotations or overrides can make a message match a term:
// the signals the term names, and the category.
std::vector<std::string> TermKeys(std::string_view term) {
  std::vector<std::string> keys;
  for (const auto& sg : kTagSignals)
    for (const auto& alias : sg.Aliases)
      if (alias.starts_with(term)) {
        keys.emplace_back(sg.Key);
        break;
      }
  keys.emplace_back("category");
  return keys;
}

}  // namespace

// A message can match a tag term only when it has an annotation or an
// override of one of the term's keys, or carries the keyword of a mail tag
// whose keyword or search name begins with the term. The keywords are
// looked up here, so a term that names no tag adds no flag test at all.
Result<SqlCondition> tagCandidates(internal::Conn& c, std::string_view term) {
  SqlCondition out;
  const std::vector<std::string> keys = TermKeys(term);
  const std::string ph = internal::Placeholders(keys.size());
  out.SQL = fmt::format(
      "(messages.id IN (SELECT message_id FROM plugin_annotations WHERE key IN ({0})) OR messages.id IN "
      "(SELECT message_id FROM classification_overrides WHERE key IN ({0}))",
      ph);
  out.Args = keys;
  out.Args.insert(out.Args.end(), keys.begin(), keys.end());
  const std::string pattern = PrefixPattern(term);
  LP_ASSIGN(auto st, c.Prepare("SELECT DISTINCT lower(keyword) FROM mail_tags WHERE lower(keyword) LIKE ? ESCAPE "
                               "'\\' OR name_search LIKE ? ESCAPE '\\'"));
  st.Args(pattern, pattern);
  std::vector<std::string> keywords;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    keywords.push_back(st.Text(0));
  }
  if (!keywords.empty()) {
    out.SQL += fmt::format(" OR messages.id IN (SELECT message_id FROM message_keywords WHERE keyword IN ({}))",
                           internal::Placeholders(keywords.size()));
    out.Args.insert(out.Args.end(), keywords.begin(), keywords.end());
  }
  out.SQL += ")";
  return out;
}

ParsedSearch ParseSearch(std::string_view text) {
  ParsedSearch out;
  // Controls (a NUL byte among them) would end or break the match text.
  std::string clean = SanitizeText(text);
  std::vector<std::string> words;
  for (const std::string& token : Tokens(clean)) {
    // A number after "#" ("issue #373", "PR #12") is the text of an issue or
    // ticket, searched as written; tags and keywords are named with letters.
    if (token.starts_with('#') && !IssueNumber(token)) {
      std::string term = TagTerm(token);
      if (!term.empty()) out.Tags.push_back(std::move(term));
    } else {
      words.push_back(token);
    }
  }
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out.FreeText += ' ';
    out.FreeText += words[i];
  }
  return out;
}

// Whether the full-text tokenizer finds a token in the word: a letter, a
// number or a private-use character (unicode61's token characters).
bool HoldsToken(std::string_view word) {
  for (size_t i = 0; i < word.size();) {
    auto [cp, len] = DecodeRune(word.substr(i));
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
      case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      case UTF8PROC_CATEGORY_CO:
        return true;
      default: break;
    }
    i += std::max<size_t>(len, 1);
  }
  return false;
}

static std::vector<std::string> FreeWords(std::string_view freeText) {
  // Words are separated by any white space, a pasted no-break space too.
  std::vector<std::string> words;
  std::string cur;
  const std::string text = TrimSpace(freeText);
  for (size_t i = 0; i < text.size();) {
    const size_t len = std::max<size_t>(DecodeRune(std::string_view(text).substr(i)).second, 1);
    const std::string_view ch = std::string_view(text).substr(i, len);
    if (TrimSpace(ch).empty()) {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += ch;
    }
    i += len;
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

std::string ftsQuery(std::string_view freeText) {
  std::vector<std::string> words = FreeWords(freeText);
  // A word of punctuation only ("@", "–" pasted from a subject) is a phrase
  // of no token, which matches nothing and would empty the whole result.
  std::erase_if(words, [](const std::string& w) { return !HoldsToken(w); });
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += " AND ";
    out += '"';
    for (char c : words[i]) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  if (!out.empty()) out += '*';
  return out;
}

SqlCondition userAwareSignal(std::string_view key, const std::vector<std::string>& pluginValues,
                             const std::vector<std::string>& overrideValues) {
  return overrideAwareSignal(key, pluginValues, overrideValues, false);
}

SqlCondition tagPredicate(std::string_view tag) {
  std::vector<std::string> parts;
  SqlCondition c;
  for (const auto& s : kTagSignals) {
    bool named = false;
    for (const auto& alias : s.Aliases)
      if (alias.starts_with(tag)) named = true;
    if (!named) continue;
    SqlCondition sig = userAwareSignal(s.Key, s.PluginValues, s.OverrideValues);
    parts.push_back(sig.SQL);
    c.Args.insert(c.Args.end(), sig.Args.begin(), sig.Args.end());
  }
  const std::string pattern = PrefixPattern(tag);
  parts.push_back(
      "(EXISTS (SELECT 1 FROM classification_overrides co WHERE co.message_id = messages.id AND co.key = "
      "'category' AND co.value NOT IN ('plugin', 'none') AND co.value LIKE ? ESCAPE '\\') OR (NOT EXISTS "
      "(SELECT 1 FROM classification_overrides co WHERE co.message_id = messages.id AND co.key = 'category' AND "
      "co.value != 'plugin') AND EXISTS (SELECT 1 FROM plugin_annotations pa WHERE pa.message_id = messages.id "
      "AND pa.key = 'category' AND lower(trim(pa.value)) LIKE ? ESCAPE '\\')))");
  c.Args.push_back(pattern);
  c.Args.push_back(pattern);
  parts.push_back(
      "EXISTS (SELECT 1 FROM message_keywords k JOIN mail_tags mt ON mt.account_id = (SELECT mb.account_id "
      "FROM mailboxes mb WHERE mb.id = messages.mailbox_id) AND mt.keyword = k.keyword WHERE k.message_id = "
      "messages.id AND (lower(mt.keyword) LIKE ? ESCAPE '\\' OR mt.name_search LIKE ? ESCAPE '\\'))");
  c.Args.push_back(pattern);
  c.Args.push_back(pattern);
  c.SQL = "(";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) c.SQL += " OR ";
    c.SQL += parts[i];
  }
  c.SQL += ")";
  return c;
}

SqlCondition tagsWhere(const std::vector<std::string>& tags) {
  SqlCondition c;
  for (size_t i = 0; i < tags.size(); ++i) {
    SqlCondition t = tagPredicate(tags[i]);
    if (i) c.SQL += " AND ";
    c.SQL += t.SQL;
    c.Args.insert(c.Args.end(), t.Args.begin(), t.Args.end());
  }
  return c;
}

Result<std::vector<Message>> SearchStore::SearchAllMessages(std::string_view text, bool unreadFirst) {
  LP_ASSIGN(auto page, searchMessages(text, unreadFirst, false, -1, 0, -1, false));
  return std::move(page.Messages);
}

Result<SearchStore::RowPage> SearchStore::SearchAllMessageRows(std::string_view text, bool unreadFirst,
                                                                int64_t limit) {
  RowPage page;
  // The screen's search: through the reader while another thread holds the
  // connection (a fetched page being stored, the rest of the search typed
  // before this one), so a typed word's first rows do not wait for them.
  auto read = conn_->LockForRead();
  internal::Conn& c = *read.C;
  std::vector<Place> places;
  LP_ASSIGN(auto ids, searchIDs(c, text, unreadFirst, false, limit, 0, -1, page.Total, &places));
  if (limit < 0) page.Total = static_cast<int64_t>(ids.size());
  if (ids.empty()) return page;
  std::string list = "[";
  for (size_t i = 0; i < ids.size(); ++i)
    list += fmt::format("{}[{},{},{}]", i ? "," : "", places[i].MailboxID, places[i].Date, ids[i]);
  list += "]";
  // The rows from the list rows' index, found by folder, date and id: a
  // row of the table holds its bodies before the list's last columns, so
  // reading it there reads every page of them (a search of a common word,
  // much of the store).
  static const std::string rows = fmt::format(
      "SELECT {} FROM messages INDEXED BY idx_messages_list_rows_v3 WHERE (mailbox_id, date, id) IN "
      "(SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]') "
      "FROM json_each(?))",
      internal::kSlimListColumns);
  LP_ASSIGN(auto st, c.Prepare(rows));
  st.Bind(1, list);
  LP_ASSIGN(ListRows found, internal::ScanSlimListRows(st, ids.size()));
  // Each folder's names once, in the rows' arena.
  std::unordered_map<int64_t, std::pair<std::string_view, std::string_view>> names;
  {
    LP_ASSIGN(auto nst, c.Prepare(
        "SELECT mailboxes.id, accounts.name, CASE WHEN mailboxes.delimiter = '' THEN mailboxes.name ELSE "
        "COALESCE(NULLIF(mailboxes.display_name, ''), mailboxes.name) END FROM mailboxes JOIN accounts ON "
        "accounts.id = mailboxes.account_id"));
    for (;;) {
      LP_ASSIGN(bool row, nst.Step());
      if (!row) break;
      names[nst.Int(0)] = {found.Texts.Keep(nst.Text(1)), found.Texts.Keep(nst.Text(2))};
    }
  }
  std::unordered_map<int64_t, size_t> at;
  at.reserve(found.Rows.size());
  for (size_t i = 0; i < found.Rows.size(); ++i) at.emplace(found.Rows[i].ID, i);
  page.Rows.Texts = std::move(found.Texts);
  page.Rows.Rows.reserve(found.Rows.size());
  for (int64_t id : ids) {
    auto it = at.find(id);
    if (it == at.end()) continue;
    ListRow& r = page.Rows.Rows.emplace_back(std::move(found.Rows[it->second]));
    if (auto n = names.find(r.MailboxID); n != names.end()) std::tie(r.AccountName, r.MailboxName) = n->second;
  }
  return page;
}

Result<MessagePage> SearchStore::SearchAllMessagesPage(std::string_view text, bool unreadOnly, int64_t limit,
                                                       int64_t offset, int64_t maxRanked) {
  return searchMessages(text, false, unreadOnly, limit, offset, maxRanked);
}

// maxRanked < 0: every match is ranked.
Result<MessagePage> SearchStore::searchMessages(std::string_view text, bool unreadFirst, bool unreadOnly,
                                                int64_t limit, int64_t offset, int64_t maxRanked,
                                                bool wholeRecords) {
  MessagePage page;
  auto lk = conn_->Lock();
  LP_ASSIGN(auto order_ids, searchIDs(*conn_, text, unreadFirst, unreadOnly, limit, offset, maxRanked, page.Total));
  if (order_ids.empty()) return page;
  std::string list = "[";
  for (size_t i = 0; i < order_ids.size(); ++i) list += (i ? "," : "") + std::to_string(order_ids[i]);
  list += "]";
  auto rowsFor = [](const std::string& columns) {
    return fmt::format(
        "SELECT {}, accounts.name, CASE WHEN mailboxes.delimiter = '' THEN mailboxes.name ELSE "
        "COALESCE(NULLIF(mailboxes.display_name, ''), mailboxes.name) END FROM messages JOIN mailboxes ON "
        "mailboxes.id = messages.mailbox_id JOIN accounts ON accounts.id = mailboxes.account_id "
        "WHERE messages.id IN (SELECT value FROM json_each(?))",
        columns);
  };
  static const std::string whole = rowsFor(internal::kMessageColumnsQualified);
  static const std::string listed = rowsFor(internal::kListColumnsQualified);
  LP_ASSIGN(auto st, conn_->Prepare(wholeRecords ? whole : listed));
  st.Bind(1, list);
  LP_ASSIGN(auto found, wholeRecords ? internal::ScanMessagesWithContext(st) : internal::ScanListRowsWithContext(st));
  std::unordered_map<int64_t, size_t> at;
  for (size_t i = 0; i < order_ids.size(); ++i) at.emplace(order_ids[i], i);
  std::vector<std::optional<Message>> placed(order_ids.size());
  for (auto& m : found) placed[at[m.ID]] = std::move(m);
  for (auto& m : placed)
    if (m) page.Messages.push_back(std::move(*m));
  return page;
}

Result<std::vector<int64_t>> SearchStore::searchIDs(internal::Conn& c, std::string_view text, bool unreadFirst,
                                                    bool unreadOnly, int64_t limit, int64_t offset, int64_t maxRanked,
                                                    int64_t& total, std::vector<Place>* places) {
  std::vector<int64_t> order_ids;
  total = 0;
  ParsedSearch parsed = ParseSearch(text);
  std::string match = ftsQuery(parsed.FreeText);
  // Typed text of punctuation only ("@", "--", ":)") holds no word of the
  // full-text index; it is looked for as written, in the columns the index
  // covers, newest first. Among other words it is left out (ftsQuery).
  std::vector<std::string> literal;
  if (match.empty()) {
    std::unordered_set<std::string> seen;
    for (auto& w : FreeWords(parsed.FreeText))
      if (seen.insert(w).second) literal.push_back(std::move(w));
    if (literal.size() > kMaxLiteralWords) return order_ids;
  }
  if (match.empty() && literal.empty() && parsed.Tags.empty()) return order_ids;
  // A repeated term adds nothing; past kMaxTagTerms distinct terms (which
  // all have to hold) the statement would outgrow the store's expression
  // limits, and such a search is answered with an empty page.
  std::vector<std::string> tags;
  std::unordered_set<std::string> seenTags;
  for (auto& t : parsed.Tags)
    if (seenTags.insert(t).second) {
      if (t.size() > kMaxTagTermBytes) return order_ids;
      tags.push_back(std::move(t));
    }
  if (tags.size() > kMaxTagTerms) return order_ids;
  parsed.Tags = std::move(tags);

  std::string from = "messages";
  const std::string byDate = "messages.date DESC, messages.id DESC";
  std::string order = byDate;
  std::vector<std::string> conds;
  std::vector<std::string> args;
  if (!match.empty()) {
    // The planner would look each match's row up by its id; the rank's
    // index holds what the ranking and the joins read.
    from = "messages_fts JOIN messages INDEXED BY idx_messages_rank ON messages.id = messages_fts.rowid";
    conds.push_back("messages_fts MATCH ?");
    args.push_back(match);
    order = "bm25(messages_fts), " + order;
  }
  for (const auto& w : literal) {
    std::string any;
    for (const char* col : kTextColumns) {
      any += fmt::format("{}instr(messages.{}, ?) > 0", any.empty() ? "(" : " OR ", col);
      args.push_back(w);
    }
    conds.push_back(any + ")");
  }
  if (!parsed.Tags.empty()) {
    // A cheap necessary condition first, per term, so that the exact tag
    // conditions run on a few candidate rows and not on the whole cache.
    for (const auto& term : parsed.Tags) {
      LP_ASSIGN(SqlCondition cand, tagCandidates(c, term));
      conds.push_back(cand.SQL);
      args.insert(args.end(), cand.Args.begin(), cand.Args.end());
    }
    SqlCondition t = tagsWhere(parsed.Tags);
    conds.push_back(t.SQL);
    args.insert(args.end(), t.Args.begin(), t.Args.end());
  }
  if (unreadOnly) conds.push_back("messages.read = 0");
  if (unreadFirst) order = "messages.read ASC, " + order;
  const std::string joins =
      " JOIN mailboxes ON mailboxes.id = messages.mailbox_id JOIN accounts ON accounts.id = mailboxes.account_id";
  from += joins;
  auto whereOf = [](const std::vector<std::string>& all) {
    std::string out;
    for (size_t i = 0; i < all.size(); ++i) out += (i ? " AND " : " WHERE ") + all[i];
    return out;
  };
  std::string where = whereOf(conds);

  auto bindAll = [&](internal::Stmt& st) {
    for (size_t i = 0; i < args.size(); ++i) st.Bind(int(i + 1), args[i]);
  };
  if (limit >= 0) {
    // Words alone: every full-text row has its message (both are written
    // in one transaction, and a message has its folder and account), so
    // the index counts the matches without a lookup per message.
    std::string count = conds.size() == 1 && !match.empty()
                            ? "SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH ?"
                            : fmt::format("SELECT COUNT(*) FROM {}{}", from, where);
    LP_ASSIGN(auto st, c.Prepare(count));
    bindAll(st);
    LP_ASSIGN(bool row, st.Step());
    total = row ? st.Int(0) : 0;
  }
  if (!match.empty() && maxRanked >= 0 && total > maxRanked && !unreadFirst) {
    // Newest first: the date index is walked and each message looked up in
    // the matches, which stops at the page's end instead of sorting them all.
    from = "messages INDEXED BY idx_messages_date" + joins;
    conds.front() = "messages.id IN (SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?)";
    where = whereOf(conds);
    order = byDate;
  }
  // The page's ids first, so the sort handles (rank, date, id) and never
  // whole rows with their bodies; then the rows of those ids.
  std::string ids = fmt::format("SELECT messages.id{} FROM {}{} ORDER BY {}",
                                places ? ", messages.mailbox_id, messages.date" : "", from, where, order);
  if (limit >= 0) ids += " LIMIT ? OFFSET ?";
  {
    LP_ASSIGN(auto st, c.Prepare(ids));
    bindAll(st);
    if (limit >= 0) {
      st.Bind(int(args.size() + 1), limit);
      st.Bind(int(args.size() + 2), std::max<int64_t>(offset, 0));
    }
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      order_ids.push_back(st.Int(0));
      if (places) places->push_back({st.Int(1), st.Int(2)});
    }
  }
  return order_ids;
}

}  // namespace lp::db
