// The compose record: constructors, quoting, completion, the draft mapping
// and send validation.
#include <gtest/gtest.h>

#include "ui/compose/compose_model.h"

namespace lp::ui {
namespace {

// Checks how a compose model is built, edited, saved and sent, without a screen or a server. A
// model comes from a new message, a reply, a forward or a stored draft; the tests then read its
// inputs, turn it into a draft record, or call send and run the returned command. A marker line in
// the body divides the user's own text from the quote, and quoting, splitting and the content
// check all depend on it. The quote's HTML renderer is a process-wide hook, so a test that sets it
// must clear it again.
config::AccountConfig serverAccount(std::string id, std::string user, std::string from = "", std::string host = "imap.x") {
  config::AccountConfig a;
  a.ID = std::move(id);
  a.Name = a.ID + " name";
  a.User = std::move(user);
  a.From = std::move(from);
  a.IMAPHost = std::move(host);
  return a;
}

// The dividing mark that compose puts in each new body. Expected bodies are built from it, so it
// has to equal the character the model writes.
const std::string kMarker = "\u2042";

TEST(ComposeNew, FocusAndSenderChoice) {
  const auto a = serverAccount("a", "a@x.org"), b = serverAccount("b", "b@x.org"), c = serverAccount("c", "c@x.org");
  struct Case {
    const char* name;
    std::vector<config::AccountConfig> accounts;
    config::AccountConfig sender;
    int field, index;
  };
  // With no id the sender is found by host and user. The three accounts share the default host, so
  // the user decides and gives index 2.
  config::AccountConfig byHost = serverAccount("", "c@x.org");
  config::AccountConfig unknown = serverAccount("zz", "nobody@x.org");
  const Case cases[] = {
      {"one account starts on To", {a}, a, fieldTo, 0},
      {"sender by id", {a, b, c}, b, fieldFrom, 1},
      {"sender by host and user", {a, b, c}, byHost, fieldFrom, 2},
      {"unknown sender takes the first", {a, b, c}, unknown, fieldFrom, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ComposeModel m = NewCompose(tc.accounts, tc.sender, {});
    EXPECT_EQ(m.focusedField, tc.field);
    EXPECT_EQ(m.accountIndex, tc.index);
    EXPECT_EQ(m.toInput.Focused(), tc.field == fieldTo);
    // A new body has two empty lines above the marker, and the cursor sits at 0, so typing lands
    // on the user's side of it.
    EXPECT_EQ(m.bodyInput.Value(), "\n\n" + kMarker + "\n");
    EXPECT_EQ(m.bodyInput.ed.CursorIndex(), 0);
    EXPECT_FALSE(m.bodyInput.Focused());
  }
}

TEST(ComposeReply, SubjectPrefixes) {
  struct Case {
    bool forward;
    const char* subject;
    const char* want;
  };
  // A prefix counts in upper or lower case but must stand at the very start: " re: x" gains
  // another "Re: ", and its own leading space explains the double blank. "Reply:" and "Fw:" are
  // not taken as prefixes, so they get one in front.
  const Case cases[] = {
      {false, "RE: hello", "RE: hello"},   {false, "Reply: hello", "Re: Reply: hello"},
      {false, " re: x", "Re:  re: x"},     {true, "FWD: x", "FWD: x"},
      {true, "Fw: x", "Fwd: Fw: x"},
  };
  const auto a = serverAccount("a", "me@x.org");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.subject);
    db::Message msg;
    msg.Subject = tc.subject;
    msg.From = "ann@x.org";
    auto m = tc.forward ? NewForward({a}, {}, msg, a) : NewReply({a}, {}, msg, a);
    EXPECT_EQ(m.subjectInput.Value(), tc.want);
  }
}

TEST(ComposeReply, BodyQuoteAndThreading) {
  const auto a = serverAccount("a", "me@x.org");
  db::Message msg;
  msg.MessageID = "<m2@x>";
  msg.References = " <m1@x> ";
  msg.From = "Ann Lee <ANN@X.ORG>";
  // Input for several quoting rules at once: a marker inside the text, three blank lines that
  // become one "> " line, an image in markdown, and a bare image link recognised despite its
  // upper-case ending and query.
  msg.BodyText = "hi " + kMarker + "\n\n\n\nthere\n![logo](http://x/l.png)\nhttps://x.org/pic.JPG?s=1\n\n";
  auto m = NewReply({a}, {}, msg, a);
  EXPECT_EQ(m.toInput.Value(), "\"Ann Lee\" <ann@x.org>");
  EXPECT_EQ(m.inReplyTo, "<m2@x>");
  // The blank before the stored list is trimmed, while the one after it stays in front of the
  // joining space, hence two spaces.
  EXPECT_EQ(m.references, "<m1@x>  <m2@x>");
  // One marker: the quoted one is replaced; blank runs shrink; image lines go.
  EXPECT_EQ(m.bodyInput.Value(), "\n\n" + kMarker + "\n\nOn Ann Lee <ANN@X.ORG> wrote:\n> hi \u204E\n> \n> there\n");
  EXPECT_EQ(m.bodyInput.ed.CursorIndex(), 0);

  // Without a Message-ID both threading fields stay empty, and a From that is no address is copied
  // to To as it stands.
  db::Message broken;
  broken.From = "undisclosed";
  EXPECT_EQ(NewReply({a}, {}, broken, a).inReplyTo, "");
  EXPECT_EQ(NewReply({a}, {}, broken, a).references, "");
  EXPECT_EQ(NewReply({a}, {}, broken, a).toInput.Value(), "undisclosed");
}

// A fetched message's Message-ID is stored without its angle brackets: the
// reply's threading fields put them back, once.
TEST(ComposeReply, ThreadingFieldsCarryTheIDInAngleBrackets) {
  const auto a = serverAccount("a", "me@x.org");
  // Blanks around the id are removed and brackets are added where they are lacking. An empty id
  // gives no In-Reply-To, but the existing references are still passed on.
  struct Case {
    std::string id, refs, wantInReplyTo, wantRefs;
  } cases[] = {
      {"m2@x", "", "<m2@x>", "<m2@x>"},
      {" m2@x ", "<m0@x> <m1@x>", "<m2@x>", "<m0@x> <m1@x> <m2@x>"},
      {"<m2@x>", "<m1@x>", "<m2@x>", "<m1@x> <m2@x>"},
      {"", "<m1@x>", "", "<m1@x>"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.id);
    db::Message msg;
    msg.MessageID = tc.id;
    msg.References = tc.refs;
    msg.From = "ann@x.org";
    for (const auto& m : {NewReply({a}, {}, msg, a), NewReplyAll({a}, {}, msg, a)}) {
      EXPECT_EQ(m.inReplyTo, tc.wantInReplyTo);
      EXPECT_EQ(m.references, tc.wantRefs);
    }
  }
}

TEST(ComposeReply, HTMLQuoteFallsBackToPlainText) {
  const auto a = serverAccount("a", "me@x.org");
  db::Message msg;
  msg.From = "x@y.z";
  msg.BodyHTML = "<p></p>";
  msg.BodyText = "plain part";
  // A rendering of nothing but blanks counts as empty, so the plain part is quoted instead.
  quoteHTMLRenderer() = [](const std::string&, int) { return std::string("  \n "); };
  EXPECT_EQ(quotableText(msg), "plain part");
  // The terminal escapes must be gone from the result, and the returned number shows that the
  // renderer is asked for 76 columns.
  quoteHTMLRenderer() = [](const std::string&, int width) { return "\x1b[1mrendered\x1b[m " + std::to_string(width); };
  EXPECT_EQ(quotableText(msg), "rendered 76");
  // The hook outlives this test; left set, it would alter the quotes of tests that run later.
  quoteHTMLRenderer() = nullptr;
}

TEST(ComposeReply, ReplyAllLeavesOwnAddressesOut) {
  auto me = serverAccount("a", "me@x.org");
  auto other = serverAccount("b", "work@corp.example", "Me At Work <Work@Corp.Example>");
  // Replying to one's own message goes to its recipients, not back to oneself. The addresses of
  // both accounts are dropped whatever their case, and bob is left out of CC because he is already
  // in To.
  db::Message sent;  // a message the user wrote
  sent.From = "Me <me@x.org>";
  sent.To = "Bob <bob@y.org>, work@corp.example, carol@z.org";
  sent.CC = "bob@y.org, Dan <dan@w.org>, ME@X.ORG";
  auto m = NewReplyAll({me, other}, {}, sent, me);
  EXPECT_EQ(m.toInput.Value(), "\"Bob\" <bob@y.org>, carol@z.org");
  EXPECT_EQ(m.ccInput.Value(), "\"Dan\" <dan@w.org>");

  // Reply-To takes the place of From, so Eve is not addressed at all. The other recipient moves to
  // CC and the user's own address is dropped.
  db::Message received;
  received.From = "Eve <eve@v.org>";
  received.ReplyTo = "list@v.org";
  received.To = "me@x.org, fay@u.org";
  auto r = NewReplyAll({me}, {}, received, me);
  EXPECT_EQ(r.toInput.Value(), "list@v.org");
  EXPECT_EQ(r.ccInput.Value(), "fay@u.org");
}

TEST(ComposeForward, BlockAndAttachments) {
  const auto a = serverAccount("a", "me@x.org");
  db::Message msg;
  msg.Subject = "Plan";
  msg.From = "ann@x.org";
  msg.To = "me@x.org";
  msg.Date = db::Time(std::chrono::seconds(1678197909));  // 2023-03-07 14:05:09 UTC
  msg.BodyText = "the plan";
  db::Attachment named, unnamed;
  named.Filename = "a.txt";
  named.Data = "A";
  // With no filename, the name is made from the position and the media type: second part,
  // application/pdf, gives attachment-2.pdf.
  unnamed.ContentType = "application/pdf";
  unnamed.Data = "%PDF";
  msg.AttachmentData = {named, unnamed};
  auto m = NewForward({a}, {}, msg, a);
  EXPECT_TRUE(m.isForward);
  // The header lines of the forward stand unquoted below the marker; just the message text gets ">
  // ".
  EXPECT_EQ(m.bodyInput.Value(), "\n\n" + kMarker +
                                     "\n\n---------- Forwarded message ----------\nFrom: ann@x.org\n"
                                     "Date: Tue, 07 Mar 2023 14:05:09 +0000\nSubject: Plan\nTo: me@x.org\n\n"
                                     "> the plan\n");
  ASSERT_EQ(m.attachments.size(), 2u);
  EXPECT_EQ(m.attachments[0], (AttachmentFile{"a.txt", "", "A"}));
  EXPECT_EQ(m.attachments[1].Name, "attachment-2.pdf");

  // The stored media type goes with each part: into the draft, back out of
  // a reopened draft, and into the message that is queued.
  m.toInput.SetValue("bob@x.org");
  auto reopened = NewComposeFromDraft({a}, {}, m.toDraftRecord());
  ASSERT_EQ(reopened.attachments.size(), 2u);
  EXPECT_EQ(reopened.attachments[1].ContentType, "application/pdf");
  // Sending works here because To was filled in before the draft was made; an empty To would be
  // refused.
  auto send = reopened.send();
  ASSERT_TRUE(send);
  tui::Msg queued = send();
  ASSERT_NE(queued.as<SendQueuedMsg>(), nullptr);
  const auto& parts = queued.as<SendQueuedMsg>()->Msg.Attachments;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].ContentType, "");
  EXPECT_EQ(parts[1].ContentType, "application/pdf");

  // With no text to quote, the header block is left out as well and the body is that of a new
  // message, but the attachments still come along.
  msg.BodyText.clear();
  auto empty = NewForward({a}, {}, msg, a);
  EXPECT_EQ(empty.bodyInput.Value(), "\n\n" + kMarker + "\n");
  EXPECT_EQ(empty.attachments.size(), 2u);
}

TEST(ComposeText, SplitReplyAndQuote) {
  // The marker stays with the user's part and the quote begins at the newline after it, so joining
  // the two gives back the body exactly.
  const std::string body = "Thanks\n\n" + kMarker + "\n\nOn X wrote:\n> hi\n";
  auto [own, quote] = splitReplyAndQuote(body);
  EXPECT_EQ(own, "Thanks\n\n" + kMarker);
  EXPECT_EQ(quote, "\n\nOn X wrote:\n> hi\n");
  // Without a marker, the forward line or a line starting with "> " begins the quote. ">not a
  // quote" has no space after the sign and so stays with the user's text.
  EXPECT_EQ(splitReplyAndQuote("just text\n").first, "just text\n");
  EXPECT_EQ(splitReplyAndQuote("a\n---------- Forwarded message ----------\n").second,
            "\n---------- Forwarded message ----------\n");
  EXPECT_EQ(splitReplyAndQuote(">not a quote\n> quote").first, ">not a quote");
}

TEST(ComposeCompletion, MatchesAndAcceptance) {
  // Seven entries contain "ann" and are not just that word, but the list stops at five, so ann7 is
  // left out. Matching ignores case, works in the middle of a word and keeps the order of the
  // book.
  const std::vector<std::string> book = {"Ann One <ann1@x.org>", "ANNA <anna@x.org>", "bob@x.org", "joanne@x.org",
                                         "Hannah <h@x.org>",     "ann6@x.org",        "ann7@x.org", "ann"};
  EXPECT_EQ(matchAddresses(book, "ann"),
            (std::vector<std::string>{"Ann One <ann1@x.org>", "ANNA <anna@x.org>", "joanne@x.org", "Hannah <h@x.org>",
                                      "ann6@x.org"}));
  EXPECT_TRUE(matchAddresses(book, "").empty());
  EXPECT_EQ(matchAddresses({"ann", " Ann "}, "ANN").size(), 0u);  // typed in full already

  const auto a = serverAccount("a", "me@x.org");
  auto m = NewCompose({a}, a, book);
  // refreshSuggestions takes the value after an edit and the one before it, so the old value is
  // saved first.
  const std::string before = m.toInput.Value();
  m.toInput.SetValue("bob@x.org, ann");
  m.refreshSuggestions(m.toInput.Value(), before);
  ASSERT_TRUE(m.suggestionsVisible());
  // Row 1 is ANNA. Accepting it replaces the "ann" after the comma and leaves bob alone.
  m.suggestCursor = 1;
  m.acceptSuggestion();
  EXPECT_EQ(m.toInput.Value(), "bob@x.org, ANNA <anna@x.org>");
  EXPECT_TRUE(m.suggestions.empty());
  EXPECT_TRUE(m.dirty);
  // Commas inside quotes or angle brackets do not split, even while the quote or bracket is still
  // open. The first part keeps its comma and blanks, so the two parts joined give the input again.
  const std::pair<const char*, std::pair<std::string, std::string>> segments[] = {
      {"a@b,   c", {"a@b,   ", "c"}},
      {"\"Smith, John\" <john@x.org", {"", "\"Smith, John\" <john@x.org"}},
      {"a@b, \"Smith, J", {"a@b, ", "\"Smith, J"}},
      {"\"a\\\", b\" <a@b>, c", {"\"a\\\", b\" <a@b>, ", "c"}},  // escaped quote stays inside the name
      {"<odd,route@b> x", {"", "<odd,route@b> x"}},
  };
  for (const auto& [text, want] : segments) EXPECT_EQ(splitActiveSegment(text), want) << text;
}

TEST(ComposeDraft, ContentAndRecord) {
  const auto a = serverAccount("a", "me@x.org");
  auto m = NewCompose({a}, a, {});
  m.bccInput.SetValue("hidden@x.org");
  // Neither a Bcc address nor a body of blanks and the marker counts as content; the subject set
  // below does.
  m.bodyInput.SetValue("  \n" + kMarker + "\n ");
  EXPECT_FALSE(m.hasContent());
  m.subjectInput.SetValue(" s ");
  EXPECT_TRUE(m.hasContent());
  // The record trims To but keeps the blanks of the subject. The attachment size comes from its
  // data: "abc" gives 3.
  m.toInput.SetValue("  to@x.org ");
  m.attachments.push_back({"f.txt", "/tmp/f.txt", "abc"});
  auto d = m.toDraftRecord();
  EXPECT_EQ(d.To, "to@x.org");
  EXPECT_EQ(d.BCC, "hidden@x.org");
  EXPECT_EQ(d.Subject, " s ");
  EXPECT_TRUE(d.Dirty);
  EXPECT_EQ(d.AccountConfigID, "a");
  ASSERT_EQ(d.Attachments.size(), 1u);
  EXPECT_EQ(d.Attachments[0].Size, 3);
  EXPECT_EQ(d.Attachments[0].Path, "/tmp/f.txt");
}

// A draft imported from the server keeps its link to the server copy when
// compose saves it again, and recipient lists of any length survive.
TEST(ComposeDraft, ReopenedDraftKeepsServerLinkAndLongLists) {
  const auto a = serverAccount("a", "me@x.org"), b = serverAccount("b", "b@x.org");
  db::Draft d;
  d.ID = 7;
  d.AccountConfigID = "b";
  d.AccountIndex = 0;  // stale: the id wins
  d.MailboxID = 3;
  d.RemoteUID = 41;
  d.RemoteMessageID = "<draft@x>";
  std::string many;
  // The list comes to 4488 characters: 4090 for the addresses and 398 for the 199 separators. A
  // length limit on the input would cut it and fail the comparison below.
  for (int i = 0; i < 200; ++i) many += (i ? ", " : "") + std::string("person") + std::to_string(i) + "@example.org";
  d.To = many;
  d.Subject = "s";
  d.BodyText = "body";
  // The 7 repeats the draft's ID and the 3 is the length of "xyz".
  d.Attachments.push_back({0, 7, "f.bin", "/f.bin", "", "xyz", 3, 0});
  auto m = NewComposeFromDraft({a, b}, {}, d);
  EXPECT_EQ(m.accountIndex, 1);
  // Filling the inputs from a stored draft must not count as an edit.
  EXPECT_FALSE(m.dirty);
  auto back = m.toDraftRecord();
  EXPECT_EQ(back.To, many);
  EXPECT_EQ(back.MailboxID, 3);
  EXPECT_EQ(back.RemoteUID, 41u);
  EXPECT_EQ(back.RemoteMessageID, "<draft@x>");
  EXPECT_EQ(back.ID, 7);
  EXPECT_EQ(back.BodyText, "body");
  ASSERT_EQ(back.Attachments.size(), 1u);
  EXPECT_EQ(back.Attachments[0].Data, "xyz");
}

TEST(ComposeDraft, SenderOfADraft) {
  const auto a = serverAccount("a", "a@x.org"), b = serverAccount("b", "b@x.org");
  struct Case {
    const char* name;
    std::string id, acctName, user;
    int64_t index;
    int wantIndex;
    std::string wantUser;
  };
  // The id is tried first, then name together with user. In the last case index 5 lies beyond the
  // two accounts: it is kept, and selectedAccount has to answer from the draft's stored user, not
  // from the list.
  const Case cases[] = {
      {"by id", "b", "", "", 0, 1, "b@x.org"},
      {"by name and user", "", "b name", "b@x.org", 0, 1, "b@x.org"},
      {"index agrees", "", "a name", "a@x.org", 0, 0, "a@x.org"},
      {"gone account keeps the stored index", "zz", "gone", "gone@x.org", 5, 5, "gone@x.org"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    db::Draft d;
    d.AccountConfigID = tc.id;
    d.AccountName = tc.acctName;
    d.AccountUser = tc.user;
    d.AccountIndex = tc.index;
    auto m = NewComposeFromDraft({a, b}, {}, d);
    EXPECT_EQ(m.accountIndex, tc.wantIndex);
    EXPECT_EQ(m.selectedAccount().User, tc.wantUser);
  }
}

TEST(ComposeSend, Validation) {
  const auto a = serverAccount("a", "me@x.org", "Me <me@x.org>");
  struct Case {
    const char* name;
    std::string to, cc;
    bool sign;
    std::string status;
  };
  // The status is compared as a prefix, because the invalid address message goes on with details.
  const Case cases[] = {
      {"empty To", "  ", "", false, "TO is required"},
      {"bad CC", "ann@x.org", "not an <address", false, "invalid email: "},
      {"PGP without a plugin", "ann@x.org", "", true,
       "PGP is on but no PGP plugin is installed; turn it off or install one"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto m = NewCompose({a}, a, {});
    m.toInput.SetValue(tc.to);
    m.ccInput.SetValue(tc.cc);
    // Set directly, because togglePGP would refuse to turn signing on without a plugin.
    m.pgpSign = tc.sign;
    // A refused send returns an empty command and leaves busy off, so the user can correct the
    // fields and try again.
    EXPECT_FALSE(m.send());
    EXPECT_TRUE(m.isErr);
    EXPECT_TRUE(m.statusMsg.starts_with(tc.status)) << m.statusMsg;
    EXPECT_FALSE(m.busy);
  }
  auto m = NewCompose({a}, a, {});
  m.toInput.SetValue("Ann <ann@x.org>");
  m.subjectInput.SetValue("hello");
  auto cmd = m.send();
  ASSERT_TRUE(cmd);
  // Busy and the status are set by send itself, before the command runs; the queued message exists
  // only once the command is called.
  EXPECT_TRUE(m.busy);
  EXPECT_EQ(m.statusMsg, "Sending...");
  tui::Msg out = cmd();
  const auto* q = out.as<SendQueuedMsg>();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Msg.To, std::vector<std::string>{"Ann <ann@x.org>"});
  EXPECT_EQ(q->Account.ID, "a");
}

TEST(ComposeSend, PGPSwitches) {
  const auto a = serverAccount("a", "me@x.org");
  auto m = NewCompose({a}, a, {});
  // Without a plugin the switch stays off and the status line gives the reason.
  m.togglePGP("sign");
  EXPECT_FALSE(m.pgpSign);
  EXPECT_EQ(m.statusMsg, "No PGP plugin installed (it must declare the message_compose permission)");
  m.pgpAvailable = true;
  m.togglePGP("encrypt");
  EXPECT_EQ(m.statusMsg, "PGP encrypt: on \u2014 subject not encrypted");
  m.togglePGP("sign");
  EXPECT_EQ(m.statusMsg, "PGP sign: on");
  EXPECT_FALSE(m.isErr);
}

}  // namespace
}  // namespace lp::ui
