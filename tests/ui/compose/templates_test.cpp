// The templates panel: names, writing template files back where they came
// from, inserting into the message and the panel's lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/utf8.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "../chrome_fixture.h"
#include "model_support.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/templates.h"
#include "ui/compose/templates_panel.h"
#include "ui/model/keymap.h"
#include "mailtemplate/mailtemplate.h"

namespace lp::ui {
namespace {

// Checks the templates panel from name rules up to keystrokes. The fixtures stack: one points
// XDG_CONFIG_HOME at a temporary directory, the next builds a compose screen on top and opens the
// panel. Keys go straight to updateTemplates, and the tests compare the panel's state with the
// files on disk. The environment must be set before the panel opens or a file is written, and a
// file written behind the panel's back shows up only after openTemplates runs again.
TEST(TemplateNames, Rules) {
  const std::string control = "names can't start with \".\" or contain / \\ : or control characters";
  // Each escaped quote and backslash is one byte, so the text has 65; a wrong escape fails here,
  // before the table uses it.
  EXPECT_EQ(control.size(), 65u);
  // An empty second string means the name is accepted. The lengths 60 and 61 sit on both sides of
  // the limit, and U+0085 takes two bytes in UTF-8, so a check for bytes below 0x20 alone would
  // let it through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Weekly note ", ""},
      {std::string(60, 'n'), ""},
      {"", "type a name for the template"},
      {"   ", "type a name for the template"},
      {std::string(61, 'n'), "name is too long (60 characters at most)"},
      {".hidden", control},
      {"a/b", control},
      {"a\\b", control},
      {"a:b", control},
      {"tab\there", control},
      {"c1\u0085x", control},
  };
  for (const auto& [typed, err] : cases) {
    auto got = cleanTemplateName(typed);
    if (err.empty()) {
      ASSERT_TRUE(got.has_value()) << typed;
      // The accepted name comes back trimmed: "  Weekly note " gives "Weekly note".
      EXPECT_EQ(*got, TrimSpace(typed));
    } else {
      ASSERT_FALSE(got.has_value()) << typed;
      EXPECT_EQ(got.error().text(), err) << typed;
    }
  }
  // A line holding just the marker goes together with its line break, even with spaces around it,
  // and no newline is left at the end.
  EXPECT_EQ(stripSignatureMarker("Hi\n \u2042 \nBye\n\u2042"), "Hi\nBye");
}

// Template files live in a configuration directory of the test's own.
struct TemplateFiles : ::testing::Test {
  lp::test::TempDir home;
  std::string saved;
  // Tells a variable that was unset from one that was set to an empty string, so TearDown can
  // restore either state.
  bool had = false;
  std::string dir;
  void SetUp() override {
    // The comma puts both assignments under the if. The value is copied now because a later setenv
    // may invalidate the pointer from getenv.
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) had = true, saved = x;
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    // Just the path: the directory is not created here, which lets a test watch the first write
    // make it.
    dir = JoinPath(JoinPath(home.path(), "larkpost"), "templates");
  }
  void TearDown() override {
    if (had) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }
  // A missing file reads as "<missing>", so a failed comparison names the cause.
  std::string read(const std::string& name) { return ReadFile(JoinPath(dir, name)).value_or("<missing>"); }
  // The result points into `list` and is valid only until that list is reassigned or destroyed.
  const mailtemplate::Template* find(const std::vector<mailtemplate::Template>& list, const std::string& name) {
    for (const auto& t : list)
      if (t.Name == name) return &t;
    return nullptr;
  }
};

TEST_F(TemplateFiles, EditsGoBackToTheFileTheyCameFrom) {
  // The first write makes the directory, private.
  mailtemplate::Template fresh;
  fresh.Name = "Weekly";
  fresh.Subject = "Status";
  fresh.Body = "All done.\n";
  // A template that was never loaded from a file gets its name plus ".md".
  ASSERT_EQ(templateFileFor(fresh), "Weekly.md");
  ASSERT_OK(writeTemplate(templateFileFor(fresh), templateFileText(fresh)));
  // The subject travels in a header between "---" lines, ahead of the body.
  EXPECT_EQ(read("Weekly.md"), "---\nsubject: Status\n---\nAll done.\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_OK(WriteFileAtomic(JoinPath(dir, "Thanks.txt"), "old body\n"));
  ASSERT_OK(WriteFileAtomic(JoinPath(dir, "real.txt"), "real body\n"));
  // The link target is relative, so it resolves inside the templates directory.
  ASSERT_EQ(::symlink("real.txt", JoinPath(dir, "alias.md").c_str()), 0);
  auto list = mailtemplate::Load(dir);
  const auto* thanks = find(list, "Thanks");
  ASSERT_NE(thanks, nullptr);
  // The extension found on disk is kept; falling back to ".md" would leave two files for one name.
  EXPECT_EQ(templateFileFor(*thanks), "Thanks.txt");
  ASSERT_OK(writeTemplate(templateFileFor(*thanks), "new body\n"));
  EXPECT_FALSE(FileExists(JoinPath(dir, "Thanks.md")));
  // Reloading replaces the list, so `thanks` must not be used after this line.
  list = mailtemplate::Load(dir);
  EXPECT_EQ(find(list, "Thanks")->Body, "new body\n");

  // A link is replaced by the saved file, never written through.
  const auto* alias = find(list, "alias");
  ASSERT_NE(alias, nullptr);
  ASSERT_OK(writeTemplate(templateFileFor(*alias), "alias body\n"));
  EXPECT_EQ(read("alias.md"), "alias body\n");
  EXPECT_EQ(read("real.txt"), "real body\n");
  // lstat looks at the entry itself; stat would follow a surviving link and report a regular file
  // either way.
  ASSERT_EQ(::lstat(JoinPath(dir, "alias.md").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A built-in has no file: its edit makes one of its name.
  EXPECT_EQ(templateFileFor(*find(mailtemplate::BuiltinTemplates(), "Got it")), "Got it.md");
  // One byte over the limit is refused, and no file is left behind.
  const auto big = writeTemplate("Big.md", std::string(mailtemplate::kMaxTemplateBytes + 1, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "template too large to save");
  EXPECT_FALSE(FileExists(JoinPath(dir, "Big.md")));
}

struct TemplatePanel : TemplateFiles {
  ComposeModel c;
  void SetUp() override {
    // Runs first so that openTemplates below already looks in the test's own directory.
    TemplateFiles::SetUp();
    config::AccountConfig a;
    a.Name = "Sam Sender";
    a.User = "sam@example.test";
    c = NewCompose({a}, a, {});
    // The recipient's name fills {first_name} with Alpha, and the account's name fills {my_name}.
    c.toInput.SetValue("Alpha Beta <ab@example.test>");
    (void)openTemplates(c);
  }
  void Key(const std::string& name) { (void)updateTemplates(c, tui::KeyFromName(name), defaultKeyMap()); }
  void Type(const std::string& s) {
    // Sends one key per byte, so it suits ASCII text only.
    for (char ch : s) Key(std::string(1, ch));
  }
  // at() throws on a bad index; a negative one becomes huge in the cast and is caught as well.
  std::string Name() const { return c.tmplList.at(static_cast<size_t>(c.tmplIdx)).Name; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::string v = test::Plain(templatesPanel(c, 140, testing::fixtureChrome()));
    // Keeps an empty last piece: "a\n" gives "a" and "", so a count of three lines also rules out
    // a trailing newline.
    for (size_t at = 0;;) {
      size_t nl = v.find('\n', at);
      out.push_back(v.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return out;
  }
};

TEST_F(TemplatePanel, ChoosesAndInsertsFilled) {
  ASSERT_TRUE(c.tmplOpen);
  // No template file exists yet, so all six are built-ins.
  ASSERT_EQ(c.tmplList.size(), 6u);
  EXPECT_EQ(Name(), "Follow up");
  Key("left");
  EXPECT_EQ(Name(), "Thanks");  // wraps to the last
  Key("tab");
  EXPECT_EQ(Name(), "Follow up");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  // The position is counted from one, and the preview leaves the placeholders unfilled; their
  // values stand on the tags line.
  EXPECT_TRUE(lines[0].starts_with("  template 1/6  Follow up  Hi {first_name}, Just following up")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("  tags: {first_name}=Alpha  {my_name}=Sam Sender")) << lines[1];
  EXPECT_NE(lines[2].find("enter insert   e edit   n new from message"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("   files in " + dir), std::string::npos) << lines[2];

  c.bodyInput.SetValue("\n\u2042\n");
  c.subjectInput.SetValue("typed");
  Key("enter");
  EXPECT_FALSE(c.tmplOpen);
  EXPECT_TRUE(c.dirty);
  EXPECT_EQ(c.statusMsg, "inserted template: Follow up");
  // Inserting leaves a subject that is already typed alone.
  EXPECT_EQ(c.subjectInput.Value(), "typed");
  const std::string body = c.bodyInput.Value();
  EXPECT_NE(body.find("Hi Alpha,"), std::string::npos) << body;
  EXPECT_NE(body.find("Sam Sender"), std::string::npos) << body;
}

TEST_F(TemplatePanel, EditsAreSavedBackAndDiscarded) {
  // SetUp saves nothing, so the directory has to be made before a file can be placed in it.
  ASSERT_OK(EnsureDir(dir, 0700));
  ASSERT_OK(WriteFileAtomic(JoinPath(dir, "Thanks.txt"), "old body\n"));
  (void)openTemplates(c);
  // Wraps from the first entry to the last. The body read below is the file's, so a file takes the
  // place of the built-in with its name.
  Key("left");
  ASSERT_EQ(Name(), "Thanks");
  Key("e");
  ASSERT_TRUE(c.tmplEditing);
  EXPECT_EQ(c.tmplEd.Value(), "old body\n");
  // Makes a real change first, otherwise discarding would prove nothing.
  Key("ctrl+e");
  Type("!");
  Key("esc");  // discards
  EXPECT_FALSE(c.tmplEditing);
  EXPECT_EQ(c.statusMsg, "edit discarded");
  EXPECT_EQ(read("Thanks.txt"), "old body\n");
  Key("e");
  // Typing at the very start gives "new old body"; an "!" left over from the discarded edit would
  // show in the saved text.
  Key("ctrl+home");
  Type("new ");
  Key("ctrl+s");
  EXPECT_FALSE(c.tmplEditing);
  EXPECT_EQ(c.statusMsg, "saved template: Thanks");
  EXPECT_EQ(read("Thanks.txt"), "new old body\n");
  EXPECT_FALSE(FileExists(JoinPath(dir, "Thanks.md")));
  // Saving refreshes the list and keeps the cursor on the edited template.
  EXPECT_EQ(Name(), "Thanks");
  EXPECT_EQ(c.tmplList.at(static_cast<size_t>(c.tmplIdx)).Body, "new old body\n");
}

TEST_F(TemplatePanel, NewTemplatesFromTheMessage) {
  // An ASSERT in here leaves only the lambda, so the caller goes on to its own checks.
  const auto create = [&](const std::string& name) {
    Key("n");
    ASSERT_TRUE(c.tmplNaming);
    Type(name);
    Key("enter");
  };
  // A body of nothing but the signature marker and blanks counts as empty.
  c.bodyInput.SetValue("\u2042\n  \n");
  create("Weekly");
  EXPECT_EQ(c.statusMsg, "nothing to save: write your message first");
  EXPECT_TRUE(c.isErr);
  EXPECT_TRUE(c.tmplNaming);
  // A refusal leaves the name prompt open, so it is closed before create presses n again;
  // otherwise that n would land in the name.
  Key("esc");
  // Names are compared without regard to case, and the message shows the existing spelling.
  create("thanks");
  EXPECT_EQ(c.statusMsg, "\"Thanks\" already exists; esc, then e to edit it");
  // The panel covers compose's status line, so it shows the refusal itself.
  EXPECT_EQ(Lines().at(1).find("  \"Thanks\" already exists; esc, then e to edit it"), 0u) << Lines().at(1);
  Key("esc");
  // Only the text ahead of the marker reaches the file: the marker and the quoted reply drop out,
  // and the placeholder is saved unfilled.
  c.bodyInput.SetValue("See you {first_name}.\n\u2042\n\nOn Monday Bob wrote:\n> old");
  c.subjectInput.SetValue(" Weekly note ");
  create("Weekly");
  EXPECT_FALSE(c.tmplNaming);
  EXPECT_EQ(c.statusMsg, "saved new template: Weekly");
  EXPECT_EQ(read("Weekly.md"), "---\nsubject: Weekly note\n---\nSee you {first_name}.\n");
  EXPECT_EQ(Name(), "Weekly");
}

}  // namespace
}  // namespace lp::ui
