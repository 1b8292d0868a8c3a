// The templates panel: names, writing template files back where they came
// from, inserting into the message and the panel's lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/utf8.h"
#include "support/testsupport.h"
#include "ui/compose/templates.h"
#include "mailtemplate/mailtemplate.h"

namespace lp::ui {
namespace {

TEST(TemplateNames, Rules) {
  const std::string control = "names can't start with \".\" or contain / \\ : or control characters";
  EXPECT_EQ(control.size(), 65u);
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
      EXPECT_EQ(*got, TrimSpace(typed));
    } else {
      ASSERT_FALSE(got.has_value()) << typed;
      EXPECT_EQ(got.error().text(), err) << typed;
    }
  }
  EXPECT_EQ(stripSignatureMarker("Hi\n \u2042 \nBye\n\u2042"), "Hi\nBye");
}

// Template files live in a configuration directory of the test's own.
struct TemplateFiles : ::testing::Test {
  test::TempDir home;
  std::string saved;
  bool had = false;
  std::string dir;
  void SetUp() override {
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) had = true, saved = x;
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    dir = JoinPath(JoinPath(home.path(), "larkpost"), "templates");
  }
  void TearDown() override {
    if (had) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }
  std::string read(const std::string& name) { return ReadFile(JoinPath(dir, name)).value_or("<missing>"); }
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
  ASSERT_EQ(templateFileFor(fresh), "Weekly.md");
  ASSERT_TRUE(writeTemplate(templateFileFor(fresh), templateFileText(fresh)));
  EXPECT_EQ(read("Weekly.md"), "---\nsubject: Status\n---\nAll done.\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir, "Thanks.txt"), "old body\n"));
  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir, "real.txt"), "real body\n"));
  ASSERT_EQ(::symlink("real.txt", JoinPath(dir, "alias.md").c_str()), 0);
  auto list = mailtemplate::Load(dir);
  const auto* thanks = find(list, "Thanks");
  ASSERT_NE(thanks, nullptr);
  EXPECT_EQ(templateFileFor(*thanks), "Thanks.txt");
  ASSERT_TRUE(writeTemplate(templateFileFor(*thanks), "new body\n"));
  EXPECT_FALSE(FileExists(JoinPath(dir, "Thanks.md")));
  list = mailtemplate::Load(dir);
  EXPECT_EQ(find(list, "Thanks")->Body, "new body\n");

  // A link is replaced by the saved file, never written through.
  const auto* alias = find(list, "alias");
  ASSERT_NE(alias, nullptr);
  ASSERT_TRUE(writeTemplate(templateFileFor(*alias), "alias body\n"));
  EXPECT_EQ(read("alias.md"), "alias body\n");
  EXPECT_EQ(read("real.txt"), "real body\n");
  ASSERT_EQ(::lstat(JoinPath(dir, "alias.md").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A built-in has no file: its edit makes one of its name.
  EXPECT_EQ(templateFileFor(*find(mailtemplate::BuiltinTemplates(), "Got it")), "Got it.md");
  const auto big = writeTemplate("Big.md", std::string(mailtemplate::kMaxTemplateBytes + 1, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "template too large to save");
  EXPECT_FALSE(FileExists(JoinPath(dir, "Big.md")));
}

}  // namespace
}  // namespace lp::ui
