/*
 * Checks how a search string is split into tag terms and free text, turned into a full-text query
 * and answered from stored messages. The first test calls the parser and the query builder alone;
 * the others store messages through the fixture's Add, search, and compare row ids in result
 * order. Tags reach a message by three routes: a plugin annotation, the user's classification
 * override, or a flag keyword. Result order depends on rank, date and read state, so the tests
 * give messages distinct dates wherever order matters.
 */
#include <gtest/gtest.h>

#include "db/internal/search_sql.h"
#include "db_support.h"
#include "support/status.h"

namespace lp::db::test {
namespace {

// Tags come out in lower case with repeats kept, so "#Work #work" gives "work" twice. A plain tag
// ends at the first character it cannot hold, as "#café" gives "caf" and "#50%" gives "50"; a
// quoted one may hold spaces and signs, with a backslash before an inner quote or backslash. A
// sign inside a word, as in "x#y", starts no tag.
TEST(ParseSearch, TokensTagsAndFreeText) {
  struct Case {
    const char* in;
    const char* free;
    std::vector<std::string> tags;
  } cases[] = {
      {"invoice  march", "invoice march", {}},
      {"#Work #work", "", {"work", "work"}},
      {"#\"Project X\" report", "report", {"project x"}},
      {"##\"a \\\"q\\\" \\\\ b\"", "", {"a \"q\" \\ b"}},
      {"#\"unclosed to the end", "", {"unclosed to the end"}},
      {"#café", "", {"caf"}},
      {"# #!!! plain", "plain", {}},
      {"#50% #\"50%\"", "", {"50", "50%"}},
      {"#a_b x#y", "x#y", {"a_b"}},
      {"Issue #373", "Issue #373", {}},  // an issue number, not a tag
      {"##12 #v2 #2fa", "##12", {"v2", "2fa"}},
  };
  for (const auto& c : cases) {
    ParsedSearch p = ParseSearch(c.in);
    EXPECT_EQ(p.FreeText, c.free) << c.in;
    EXPECT_EQ(p.Tags, c.tags) << c.in;
  }
  // All words must match, and only the last carries the star by which FTS5 matches a prefix, so a
  // word still being typed finds its message.
  EXPECT_EQ(ftsQuery("hello world"), "\"hello\" AND \"world\"*");
  // FTS5 escapes a quote inside a string by doubling it; the text stays one phrase.
  EXPECT_EQ(ftsQuery("say\"hi"), "\"say\"\"hi\"*");
  EXPECT_EQ(ftsQuery("  "), "");
  // The no-break space and the ideographic space separate words just as a plain space does.
  EXPECT_EQ(ftsQuery("invoice\u00a0march\u3000x"), "\"invoice\" AND \"march\" AND \"x\"*");
  // These letters, like the two spaces above, are encoded in bytes above 0x7F, so the split must
  // look at whole characters or it would cut the words apart.
  EXPECT_EQ(ftsQuery("caf\u00e9 na\u00efve"), "\"caf\u00e9\" AND \"na\u00efve\"*");
  // A word with no token is no phrase: it would match nothing.
  EXPECT_EQ(ftsQuery("Lunch @ Wednesday \u2014 !"), "\"Lunch\" AND \"Wednesday\"*");
  EXPECT_EQ(ftsQuery("@"), "");
  // Punctuation attached to a word stays in its phrase; only words made of nothing else are
  // dropped.
  EXPECT_EQ(ftsQuery("@home 3:30"), "\"@home\" AND \"3:30\"*");
}

// Store fixture with one folder shared by the messages of a test, and short forms for storing,
// searching and annotating.
class SearchTest : public StoreTest {
 protected:
  // Stores a message and returns its row id, or 0 if the lookup fails. Calling it again with the
  // same UID rewrites that row, and a date of 0 keeps the one Msg gave.
  int64_t Add(uint32_t uid, const std::string& subject, const std::string& body, int64_t date = 0,
              std::vector<std::string> flags = {}) {
    if (!box_) box_ = AddFolder("INBOX");
    Message m = Msg(box_, uid);
    m.Subject = subject;
    m.BodyText = body;
    m.Flags = flags;
    if (date) m.Date = TimeFromUnix(date);
    EXPECT_OK(db_->UpsertMessage(m));
    return db_->MessageIDByUID(box_, uid).value_or(0);
  }
  // Returns the ids in result order. A failed search also gives an empty list, but has then
  // already failed the test through EXPECT_OK.
  std::vector<int64_t> Find(const std::string& q) {
    auto r = db_->SearchAllMessages(q, false);
    EXPECT_OK(r) << q << ": ";
    std::vector<int64_t> ids;
    if (r)
      for (const auto& m : *r) ids.push_back(m.ID);
    return ids;
  }
  void Annotate(int64_t id, const std::string& key, const std::string& value) {
    // The plugin id below is built from the key, as in "pcategory", so annotations under different
    // keys belong to different plugins.
    std::vector<PluginAnnotation> list = {{"", 0, key, value, std::nullopt, {}}};
    ASSERT_OK(db_->ReplacePluginAnnotations("p" + key, id, list));
  }
  // 0 until the first Add creates the folder. A test that calls Msg with it directly has to add a
  // message, or set it, first.
  int64_t box_ = 0;
};

TEST_F(SearchTest, WordsPrefixAndContext) {
  // "march" is the last word and matches "marching" by its prefix. "invoice" is not last and has
  // to match whole, so the second message, "invoices", stays out.
  int64_t a = Add(1, "invoice", "we are marching on");
  Add(2, "invoices", "march");
  auto r = db_->SearchAllMessages("invoice march", false);
  ASSERT_OK(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].ID, a);
  EXPECT_EQ((*r)[0].AccountName, "Personal");
  EXPECT_EQ((*r)[0].MailboxName, "INBOX");
  EXPECT_EQ((*r)[0].Subject, "invoice");
  // A list row: the reader reads the shown message's body itself.
  EXPECT_TRUE((*r)[0].BodyText.empty());
}

TEST_F(SearchTest, AnIssueNumberIsSearchedAsText) {
  int64_t issue = Add(1, "Issue #373", "the build breaks", 10);
  Add(2, "Issue #374", "another one", 20);
  EXPECT_EQ(Find("Issue #373"), (std::vector<int64_t>{issue}));
  // Digits alone after the sign are no tag, so this too goes to the text search and finds the
  // subject.
  EXPECT_EQ(Find("#373"), (std::vector<int64_t>{issue}));
}

// A subject pasted with its punctuation still finds its message.
TEST_F(SearchTest, PunctuationAmongTheWordsIsNoWord) {
  int64_t invite = Add(1, "Invitation: Lunch @ Wednesday", "see you", 10);
  Add(2, "Lunch on Friday", "hi", 20);
  // The lone "@" adds no condition, so the other three words are what has to match.
  EXPECT_EQ(Find("Invitation: Lunch @ Wednesday"), (std::vector<int64_t>{invite}));
  // The prefix star moves to "lunch", the last real word, and both subjects match.
  EXPECT_EQ(Find("lunch @").size(), 2u);
}

// Text of punctuation only has no word for the full-text index: it is
// looked for as written (no pattern characters) in the subject, the
// addresses and the text, newest first, beside any tags.
TEST_F(SearchTest, PunctuationOnlyIsLookedForAsWritten) {
  // Dates rise from 10 to 50 in order of creation, so the expected lists below run from the last
  // message back to the first.
  int64_t lunch = Add(1, "Invitation: Lunch @ Wednesday", "see you", 10);
  int64_t dash = Add(2, "notes", "first -- second", 20);
  int64_t smile = Add(3, "thanks :)", "50% done", 30);
  int64_t snake = Add(4, "snake_case", "x", 40);
  // Built by hand because Add cannot set CC; the sign "~" appears in that field alone.
  Message team = Msg(box_, 5);
  team.CC = "Team ~ Ops <ops@example.org>";
  team.Date = TimeFromUnix(50);
  ASSERT_OK(db_->UpsertMessage(team));
  int64_t cc = db_->MessageIDByUID(box_, 5).value_or(0);
  Annotate(dash, "category", "news");
  // "%" and "_" are wildcards in SQL LIKE and would match nearly everything if passed through as
  // patterns; each must find just the one message that contains it. "-- :)" finds none, as no
  // message has both.
  const std::pair<const char*, std::vector<int64_t>> cases[] = {
      {"@", {cc, snake, smile, dash, lunch}},  // every sender's address
      {" -- ", {dash}},
      {":)", {smile}},
      {"%", {smile}},
      {"_", {snake}},
      {"~", {cc}},
      {"-- :)", {}},  // each has to hold
      {"@ #news", {dash}},
      {"#", {}},  // a bare tag sign names no tag
  };
  for (const auto& [q, want] : cases) EXPECT_EQ(Find(q), want) << q;
  // Of cc, snake, smile, dash and lunch, offset 1 with limit 2 leaves snake and smile, while Total
  // still counts all five.
  auto page = db_->SearchAllMessagesPage("@", false, 2, 1);
  ASSERT_OK(page);
  EXPECT_EQ(page->Total, 5);
  ASSERT_EQ(page->Messages.size(), 2u);
  EXPECT_EQ(page->Messages[0].ID, snake);
  EXPECT_EQ(page->Messages[1].ID, smile);
}

TEST_F(SearchTest, HostileTextNeverFails) {
  // A categorised message, so that tag conditions are evaluated on a row.
  Annotate(Add(1, "hello world", "日本語のテキスト"), "category", "news");
  // Query operators, unbalanced quotes, control bytes, broken UTF-8 and tags of 60000 bytes. Only
  // success is required, not a particular result. The string with a NUL byte needs its length
  // given, or it would end there.
  for (const std::string& q : std::vector<std::string>{"\"", "\"\"\"", "*", "* *", "#", "##", "AND", "OR NOT", "NEAR(a b)", "a:b", "(", ")",
                        "-x", "^x", "{a}", "'", "\\", "hello\"", std::string("a\0b", 3), "\x01\x02",
                        "日本語", "テキスト", "Ωμέγα", "#日本", "\xff\xfe", "#" + std::string(60000, 'a'),
                        "#\"" + std::string(60000, '%') + "\"", "x #" + std::string(60000, 'b')}) {
    auto r = db_->SearchAllMessagesPage(q, false, 10, 0);
    EXPECT_OK(r) << q << ": ";
  }
  std::string huge;
  // 5000 words and 5000 tags in one search. One nested condition for each would go past SQLite's
  // default expression depth of 1000.
  for (int i = 0; i < 5000; ++i) huge += "word" + std::to_string(i) + " #t" + std::to_string(i) + " ";
  auto big = db_->SearchAllMessagesPage(huge, false, 10, 0);
  EXPECT_OK(big);
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "#t" + std::to_string(i) + " ";
  auto many = db_->SearchAllMessagesPage(hundred, false, 10, 0);
  EXPECT_OK(many);
  std::string marks;  // thousands of distinct words of punctuation only
  for (int i = 0; i < 3000; ++i) {
    // Each digit picks its own sign, so different numbers give different words: 42 becomes "^$".
    // "#" is not among the signs, so none of them starts a tag.
    for (char d : std::to_string(i)) marks += "!@$%^&*()~"[d - '0'];
    marks += ' ';
  }
  EXPECT_OK(db_->SearchAllMessagesPage(marks, false, 10, 0));
  EXPECT_EQ(Find("日本語のテキスト").size(), 1u);
}

TEST_F(SearchTest, TagTermsSignalsCategoriesAndMailTags) {
  int64_t userHigh = Add(1, "a", "x", 10);
  int64_t pluginCrit = Add(2, "zebra", "x", 20);
  int64_t userLow = Add(3, "c", "x", 30);
  int64_t newsPlugin = Add(4, "d", "x", 40);
  int64_t newsUser = Add(5, "e", "x", 50);
  int64_t hiddenCat = Add(6, "f", "x", 60);
  int64_t tagged = Add(7, "g", "x", 70, {"$NewsLetter"});
  int64_t literal = Add(8, "h", "x", 80);
  int64_t pluginOverride = Add(9, "i", "x", 90);
  // The user's "high" counts as urgent, just as a plugin's "critical" or "urgent" does.
  ASSERT_OK(db_->SetClassificationOverride(userHigh, "urgency", "high"));
  // Case and surrounding spaces in a plugin's value are ignored.
  Annotate(pluginCrit, "urgency", " Critical ");
  Annotate(userLow, "urgency", "critical");
  // The user's choice outranks the plugin's "critical", so this message must be missing from the
  // urgent ones.
  ASSERT_OK(db_->SetClassificationOverride(userLow, "urgency", "normal"));
  Annotate(pluginOverride, "urgency", "urgent");
  // The override "plugin" hands the decision back to the annotation, so this one counts as urgent.
  ASSERT_OK(db_->SetClassificationOverride(pluginOverride, "urgency", "plugin"));
  Annotate(newsPlugin, "category", "Newsletters");
  ASSERT_OK(db_->SetClassificationOverride(newsUser, "category", "news"));
  Annotate(hiddenCat, "category", "news");
  // "none" hides the plugin's category, which keeps this message out of "#news".
  ASSERT_OK(db_->SetClassificationOverride(hiddenCat, "category", "none"));
  mailtag::Definition def;
  def.AccountID = account_;
  // The message's flag is written "$NewsLetter"; keywords are matched without regard to case.
  def.Keyword = "$newsletter";
  def.Name = "News Weekly";
  ASSERT_OK(db_->SaveMailTag(def));
  Annotate(literal, "category", "a_b");
  // Differs from "a_b" only where the underscore stands, so it would turn up below if the
  // underscore acted as a wildcard.
  int64_t near = Add(10, "j", "x", 100);
  Annotate(near, "category", "axb");

  // Part of a tag name is enough. The three come by date, 90, 20 and 10.
  EXPECT_EQ(Find("#urg"), (std::vector<int64_t>{pluginOverride, pluginCrit, userHigh}));
  // One hit from each route, newest first: the mail tag's name, the user's category and the
  // plugin's.
  EXPECT_EQ(Find("#news"), (std::vector<int64_t>{tagged, newsUser, newsPlugin}));
  EXPECT_EQ(Find("#a_b"), (std::vector<int64_t>{literal}));
  // Several tags must all hold on the same message, and no message here is both urgent and news.
  EXPECT_EQ(Find("#urgent #news"), (std::vector<int64_t>{}));
  EXPECT_EQ(Find("#urgent zeb"), (std::vector<int64_t>{pluginCrit}));
  // Neither term names a tag and no text is left, so the search finds nothing rather than
  // everything.
  EXPECT_TRUE(Find("# #!!!").empty());
}

TEST_F(SearchTest, MailTagMatchesFollowFlagChanges) {
  // Set here so that the folder exists before the tag is saved; Add then finds it and creates no
  // second one.
  box_ = AddFolder("INBOX");
  mailtag::Definition def;
  def.AccountID = account_;
  def.Keyword = "$todo";
  def.Name = "To do";
  ASSERT_OK(db_->SaveMailTag(def));
  int64_t a = Add(1, "a", "x", 10, {"\\Seen", "$ToDo"});
  int64_t b = Add(2, "b", "x", 20);
  EXPECT_EQ(Find("#$todo"), (std::vector<int64_t>{a}));
  // A flag fetch moves the tag from one message to the other.
  ASSERT_OK(db_->ApplyServerFlags(box_, {{1, {"\\Seen"}}, {2, {"$todo"}}}));
  EXPECT_EQ(Find("#to"), (std::vector<int64_t>{b}));
  // A fetched page stores the flags again.
  Add(1, "a", "x", 10, {"$todo"});
  // The second Add rewrote UID 1 with the keyword, so both messages match; b, dated 20, precedes
  // a, dated 10.
  EXPECT_EQ(Find("#$todo"), (std::vector<int64_t>{b, a}));
  ASSERT_OK(db_->DeleteMessage(b));
  EXPECT_EQ(Find("#$todo"), (std::vector<int64_t>{a}));
  // The keyword rows must go with the message, not just drop out of the results.
  auto left = db_->QueryRow("SELECT COUNT(*) FROM message_keywords WHERE message_id = ?", {b});
  ASSERT_OK(left);
  EXPECT_EQ(std::get<int64_t>((*left)[0]), 0);
}

TEST_F(SearchTest, PagingAndUnreadOrder) {
  std::vector<int64_t> ids;
  for (uint32_t uid = 1; uid <= 60; ++uid) ids.push_back(Add(uid, "same words", "body", 1000 + uid));
  auto page = db_->SearchAllMessagesPage("same", false, 20, 40);
  ASSERT_OK(page);
  EXPECT_EQ(page->Total, 60);
  ASSERT_EQ(page->Messages.size(), 20u);
  // The text is the same throughout, so date decides. Offset 40 skips UIDs 60 down to 21, and the
  // page opens with UID 20, which is ids[19].
  EXPECT_EQ(page->Messages[0].ID, ids[19]);  // newest first among equal ranks
  ASSERT_OK(db_->MarkRead(ids[59], true));
  // Here the flag sorts unread messages first and keeps all 60, so the newest, now read, moves
  // from first to last.
  auto unreadFirst = db_->SearchAllMessages("same", true);
  ASSERT_EQ(unreadFirst->size(), 60u);
  EXPECT_EQ(unreadFirst->back().ID, ids[59]);
  // In the paged call the flag filters instead: the read message is left out of the count as well.
  auto unreadOnly = db_->SearchAllMessagesPage("same", true, 100, 0);
  EXPECT_EQ(unreadOnly->Total, 59);
}

// Past the ranked-match limit a page is ordered by date, newest first; at
// or below it, by rank. The count and the paging are the same either way.
TEST_F(SearchTest, PagesOfManyMatchesAreNewestFirst) {
  // The best match is the oldest and the weakest the newest, so order by rank and order by date
  // are exact opposites and cannot be confused.
  int64_t best = Add(1, "budget", "budget budget budget", 100);
  int64_t middle = Add(2, "notes", "the budget and a few other words in a longer text", 200);
  int64_t newest = Add(3, "notes", "a long text that names the budget once among many other words", 300);
  Add(4, "other", "no match here", 400);
  struct Case {
    // With three matches, a limit of 3 still ranks and 2 does not; -1 sets no limit, and 0 sends
    // any match to the date order. In the last case offset 2 therefore reaches the oldest, best.
    int64_t maxRanked, limit, offset;
    std::vector<int64_t> want;
  } cases[] = {
      {3, 10, 0, {best, middle, newest}},
      {-1, 10, 0, {best, middle, newest}},
      {2, 10, 0, {newest, middle, best}},
      {2, 1, 1, {middle}},
      {0, 10, 2, {best}},
  };
  for (const auto& c : cases) {
    auto page = db_->SearchAllMessagesPage("budg", false, c.limit, c.offset, c.maxRanked);
    ASSERT_OK(page);
    EXPECT_EQ(page->Total, 3) << c.maxRanked;
    std::vector<int64_t> ids;
    for (const auto& m : page->Messages) ids.push_back(m.ID);
    EXPECT_EQ(ids, c.want) << c.maxRanked << " " << c.offset;
  }
  // Other conditions hold in the date order too.
  ASSERT_OK(db_->MarkRead(newest, true));
  // Two unread matches exceed the limit of 1, so the date order applies and middle, dated 200,
  // comes before best, dated 100.
  auto unread = db_->SearchAllMessagesPage("budget", true, 10, 0, 1);
  ASSERT_OK(unread);
  ASSERT_EQ(unread->Messages.size(), 2u);
  EXPECT_EQ(unread->Messages[0].ID, middle);
}

}  // namespace
}  // namespace lp::db::test
