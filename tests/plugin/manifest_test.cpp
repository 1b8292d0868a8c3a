/*
 * Pins down which manifests ParseManifest accepts and the exact text of its errors. Failures come
 * in three kinds: syntax or type errors, unknown keys, and broken rules; unknown keys end the
 * parse before the rules are checked, and broken rules are gathered into one error with a line for
 * each. The tests append lines to a good manifest and compare the error text that ErrText
 * extracts, so only the appended part can be at fault. The remaining tests cover the helpers
 * around it: id validation, permission names, hidden characters and the resolving of stored
 * settings.
 */
#include "plugin/manifest.h"

#include <gtest/gtest.h>

#include "support/status.h"
#include "support/testsupport.h"

namespace lp::plugin {
namespace {

// Opens no table, so text appended to it can add further top-level keys or start [permissions] or
// [[settings]]. A key that is already here cannot be appended again, because TOML forbids
// duplicates.
constexpr const char* kGood = R"(id = "weather"
name = "Weather"
api = 1
command = "bin/run"
)";

// An empty result stands for a valid manifest; comparing with "" therefore shows the unexpected
// error text when a test fails.
std::string ErrText(std::string_view toml) {
  auto m = ParseManifest(toml);
  return m ? "" : m.error().text();
}

using lp::test::Repeat;

// The accepted ids include both ends of the length range, 1 and 64, and a digit in first place.
// The refused ones are one character too long, start with '-' or '_', contain a character outside
// the set, or are empty.
TEST(ValidateID, AcceptsTheIdentifierPatternOnly) {
  for (std::string id : {std::string("a"), std::string("0x"), std::string("w_e-1"), std::string(64, 'a')}) {
    EXPECT_OK(ValidateID(id)) << id;
  }
  for (std::string id : {std::string(65, 'a'), std::string("-a"), std::string("_a"), std::string("A1"),
                         std::string("a.b"), std::string("a b"), std::string()}) {
    auto st = ValidateID(id);
    ASSERT_FALSE(st) << id;
    EXPECT_NE(st.error().text().find("must be 1-64 characters of a-z, 0-9, '-' or '_', starting with a letter or digit"),
              std::string::npos);
  }
}

// What the manifest leaves out reads as false: Annotations is a known permission and report.run a
// known capability, but neither is declared here.
TEST(ParseManifest, DecodesEveryKey) {
  auto m = ParseManifest(std::string(kGood) + R"(
version = "1.2"
description = "Forecasts"
homepage = "https://example.org/w"
timeout = 20
events = ["message.received"]
capabilities = ["plugin.test"]
[permissions]
message_metadata = true
network = true
[[settings]]
key = "units"
label = "Units"
type = "select"
options = ["metric", "imperial"]
default = "imperial"
help = "Which units"
)");
  ASSERT_OK(m);
  EXPECT_EQ(m->Version, "1.2");
  EXPECT_EQ(m->Timeout, 20);
  EXPECT_TRUE(m->Permissions.MessageMetadata);
  EXPECT_TRUE(m->Permissions.Network);
  EXPECT_FALSE(m->Permissions.Annotations);
  EXPECT_TRUE(m->WantsEvent("message.received"));
  EXPECT_TRUE(m->HasCapability("plugin.test"));
  EXPECT_FALSE(m->HasCapability("report.run"));
  ASSERT_EQ(m->Settings.size(), 1u);
  EXPECT_EQ(m->Settings[0].Options, (std::vector<std::string>{"metric", "imperial"}));
  EXPECT_EQ(m->Setting("units")->Help, "Which units");
  // Lookup is by key and minds the case: "Units" is the label of this setting, not its key.
  EXPECT_FALSE(m->Setting("Units"));
}

// A key is named by its dotted path, without an index for entries of [[settings]]. An unknown
// table is listed itself and again with the key inside it, as "extra, extra.x" shows.
TEST(ParseManifest, UnknownKeysAreListedSortedBeforeAnyValidation) {
  // No id either: validation does not run.
  EXPECT_EQ(ErrText("name = \"x\"\n[permissions]\nread_all = true\n"), "manifest has unknown keys: permissions.read_all");
  EXPECT_EQ(ErrText(std::string(kGood) + "zeta = 1\nalpha = 2\n"), "manifest has unknown keys: alpha, zeta");
  EXPECT_EQ(ErrText(std::string(kGood) + "[[settings]]\nkey = \"a\"\ncolour = 1\n"),
            "manifest has unknown keys: settings.colour");
  EXPECT_EQ(ErrText(std::string(kGood) + "[extra]\nx = 1\n"), "manifest has unknown keys: extra, extra.x");
}

// Numbers are not converted: 1.0 is a float in TOML and is refused for the integer api.
TEST(ParseManifest, WrongTypesAndBadSyntaxAreParseErrors) {
  for (std::string bad : {"api = \"1\"\n", "events = [1]\n", "api = 1.0\n", "id = = 1\n", "permissions = 3\n"}) {
    EXPECT_TRUE(ErrText(bad).starts_with("parse manifest: ")) << bad << " -> " << ErrText(bad);
  }
}

// A missing api reads as 0 and is reported as an unsupported version, not as missing. In the event
// list the repeated "x" is called unknown both times, never a duplicate, while the known event is
// reported at its second place; so the errors follow the order of the list.
TEST(ParseManifest, ValidationCollectsEveryErrorInOrder) {
  EXPECT_EQ(ErrText("command = \"run\"\n"),
            "invalid manifest: id is required\nname is required\n"
            "unsupported api version 0 (this LarkPost supports 1)");
  EXPECT_EQ(ErrText(std::string(kGood) + "events = [\"message.received\", \"x\", \"message.received\", \"x\"]\n"
                                         "timeout = 121\ncapabilities = [\"report.run\", \"report.run\"]\n"),
            "invalid manifest: unknown event \"x\" (supported: message.received)\n"
            "event \"message.received\" is listed twice\n"
            "unknown event \"x\" (supported: message.received)\n"
            "timeout must be between 0 and 120 seconds\n"
            "capability \"report.run\" is listed twice");
}

TEST(ParseManifest, FieldRules) {
  struct Case {
    std::string line;
    std::string want;  // a line of the error; empty: valid
  };
  // The limit counts characters, not bytes: 120 times "é" takes 240 bytes in UTF-8 and still
  // passes. The doubled backslash in the tab case leaves the escape to TOML, so the parsed text
  // holds a real tab.
  const std::string desc_msg = "description must be at most 120 characters of plain text";
  const std::string home_msg = "homepage must be an https:// URL of at most 200 characters";
  // The path is judged after its ".." parts are resolved: "a/../run" ends up as "run" and passes,
  // while "a/../../run" climbs one level above the plugin directory.
  const std::string cmd_msg = " must be a relative path inside the plugin directory";
  const Case cases[] = {
      {"description = \"" + Repeat("é", 120) + "\"", ""},
      {"description = \"" + Repeat("x", 121) + "\"", desc_msg},
      {"description = \"a\\tb\"", desc_msg},
      {"description = \"a\u200Bb\"", desc_msg},
      {"homepage = \"https://\"", ""},
      {"homepage = \"http://example.org\"", home_msg},
      {"homepage = \"https://" + Repeat("x", 193) + "\"", home_msg},
      {"homepage = \"https://a b\"", home_msg},
      {"command = \"./run\"", ""},
      {"command = \"a/../run\"", ""},
      {"command = \"../run\"", "command \"../run\"" + cmd_msg},
      {"command = \"a/../../run\"", "command \"a/../../run\"" + cmd_msg},
      {"command = \"/usr/bin/run\"", "command \"/usr/bin/run\"" + cmd_msg},
      {"command = \"\"", "command is required"},
      {"timeout = 0", ""},
      {"timeout = 120", ""},
      {"timeout = -1", "timeout must be between 0 and 120 seconds"},
      {"capabilities = [\"x\"]", "unknown capability \"x\" (supported: report.run, plugin.test)"},
  };
  for (const auto& c : cases) {
    // The case's key replaces the good manifest's (the command line).
    std::string toml = c.line.starts_with("command") ? "id = \"w\"\nname = \"W\"\napi = 1\n" + c.line + "\n"
                                                     : std::string(kGood) + c.line + "\n";
    std::string err = ErrText(toml);
    if (c.want.empty()) {
      EXPECT_EQ(err, "") << c.line;
    } else {
      EXPECT_EQ(err, "invalid manifest: " + c.want) << c.line;
    }
  }
}

// Errors name a setting by its key, or by its position counted from 1 when it has none. A bool
// default of 1 gets through decoding and is refused by the rules, unlike wrong types elsewhere.
// For a secret the mere presence of a default counts, even an empty one. Of the options "a", "a"
// and "", the second and third are reported, the first is not.
TEST(ParseManifest, SettingRules) {
  struct Case {
    std::string entry;
    std::string want;
  };
  const Case cases[] = {
      {"key = \"units\"\nlabel = \"Units\"\ntype = \"select\"\noptions = [\"a\", \"b\"]", ""},
      {"key = \"units\"\nlabel = \"Units\"\ntype = \"select\"\noptions = [\"a\"]\ndefault = \"c\"",
       "setting \"units\": default must be one of the options"},
      {"key = \"units\"\nlabel = \"Units\"\ntype = \"select\"\noptions = [\"a\", \"a\", \"\"]",
       "setting \"units\": option \"a\" must be unique, non-empty, and at most 48 characters\n"
       "setting \"units\": option \"\" must be unique, non-empty, and at most 48 characters"},
      {"key = \"units\"\nlabel = \"Units\"\ntype = \"select\"", "setting \"units\": select needs 1-16 options"},
      {"key = \"on\"\nlabel = \"On\"\ntype = \"bool\"\ndefault = 1", "setting \"on\": bool default must be true or false"},
      {"key = \"on\"\nlabel = \"On\"\ntype = \"bool\"\noptions = [\"x\"]",
       "setting \"on\": options are only for select settings"},
      {"key = \"token\"\nlabel = \"Token\"\ntype = \"secret\"\ndefault = \"\"",
       "setting \"token\": a secret cannot have a default value"},
      {"key = \"x\"\nlabel = \"X\"\ntype = \"Bool\"", "setting \"x\": unsupported type \"Bool\" (use bool, select, or secret)"},
      {"label = \" \"\ntype = \"bool\"",
       "setting 1: key must be 1-32 characters of a-z, 0-9 or '_', starting with a letter\n"
       "setting 1: label is required, at most 48 characters, with no control characters"},
      {"key = \"x\"\nlabel = \"X\"\ntype = \"bool\"\nhelp = \"a\\nb\"",
       "setting \"x\": help must be at most 240 characters with no control characters"},
  };
  for (const auto& c : cases) {
    std::string err = ErrText(std::string(kGood) + "[[settings]]\n" + c.entry + "\n");
    EXPECT_EQ(err, c.want.empty() ? "" : "invalid manifest: " + c.want) << c.entry;
  }
  // A duplicate key, and the position of an entry without a key.
  EXPECT_EQ(ErrText(std::string(kGood) +
                    "[[settings]]\nkey = \"a\"\nlabel = \"A\"\ntype = \"bool\"\n"
                    "[[settings]]\nkey = \"a\"\nlabel = \"A\"\ntype = \"bool\"\n"
                    "[[settings]]\nlabel = \"\"\ntype = \"bool\"\n"),
            "invalid manifest: setting \"a\": duplicate key\n"
            "setting 3: key must be 1-32 characters of a-z, 0-9 or '_', starting with a letter\n"
            "setting 3: label is required, at most 48 characters, with no control characters");
}

// Going over the limit adds a line but does not end the check. The entries run from k0 to k32, and
// finding the type error of the first and the last shows that the loop went through to the end.
TEST(ParseManifest, TooManySettingsStillValidatesEachOne) {
  std::string toml = kGood;
  for (int i = 0; i < 33; ++i) toml += "[[settings]]\nkey = \"k" + std::to_string(i) + "\"\nlabel = \"L\"\ntype = \"x\"\n";
  std::string err = ErrText(toml);
  EXPECT_TRUE(err.starts_with("invalid manifest: too many settings: 33 (limit 32)\nsetting \"k0\": unsupported type"))
      << err;
  EXPECT_NE(err.find("setting \"k32\": unsupported type \"x\""), std::string::npos);
}

TEST(Permissions, NamesInTableOrder) {
  // The ten values fill the fields by position, so a field added to Permissions needs a further
  // true here and its name below.
  Permissions all{true, true, true, true, true, true, true, true, true, true};
  EXPECT_EQ(all.Names(), (std::vector<std::string>{"metadata", "body", "network", "annotations", "raw message",
                                                   "compose", "messages query", "threads query",
                                                   "annotations query", "analytics"}));
  EXPECT_TRUE(Permissions{}.Names().empty());
}

// Besides control characters such as tab and DEL, the soft hyphen, the zero-width joiner, the
// right-to-left override and the line and paragraph separators count as hidden. A stray byte that
// is not valid UTF-8 does not.
TEST(HiddenRunes, ControlFormatAndSeparators) {
  for (std::string_view s : {"a\tb", "a\nb", "a\u00ADb", "a\u200Db", "a\u202Eb", "a\u2028b", "a\u2029b", "\x7f"}) {
    EXPECT_TRUE(hasHiddenRunes(s)) << s;
  }
  for (std::string_view s : {"", "plain text", "ñandú 日本", "\xff"}) EXPECT_FALSE(hasHiddenRunes(s)) << s;
}

// A stored value is used only if it fits the setting; otherwise the default applies, and without a
// default a bool gives false and a select its first option. "gone" is not among a and b, so it
// becomes "b" for sel and "a" for sel_nodef.
TEST(Settings, ResolveFallsBackToTheDefault) {
  SettingSpec flag{"on", "On", "bool", std::nullopt, {}, ""};
  SettingSpec flag_true{"on", "On", "bool", DefaultValueT(true), {}, ""};
  SettingSpec sel{"u", "U", "select", DefaultValueT(std::string("b")), {"a", "b"}, ""};
  SettingSpec sel_nodef{"u", "U", "select", std::nullopt, {"a", "b"}, ""};
  SettingSpec secret{"t", "T", "secret", std::nullopt, {}, ""};
  using V = std::optional<SettingValue>;
  EXPECT_EQ(flag.Resolve(std::nullopt), V(false));
  EXPECT_EQ(flag_true.Resolve(V("yes")), V(true));
  EXPECT_EQ(flag.Resolve(V(true)), V(true));
  EXPECT_EQ(sel.Resolve(V("a")), V("a"));
  EXPECT_EQ(sel.Resolve(V("gone")), V("b"));
  EXPECT_EQ(sel_nodef.Resolve(V("gone")), V("a"));
  EXPECT_EQ(sel.Resolve(V(true)), V("b"));
  EXPECT_EQ(secret.Resolve(V("stored")), std::nullopt);

  std::map<std::string, SettingValue> stored{{"t", "s3cr3t!"}, {"on", true}};
  // The secret "t" has a stored value and still does not appear in the result, so it cannot slip
  // in among the plain settings.
  auto r = ResolveSettings({flag, sel_nodef, secret}, &stored);
  EXPECT_EQ(r, (std::map<std::string, SettingValue>{{"on", true}, {"u", "a"}}));
  // A null map is allowed and means that nothing is stored.
  EXPECT_EQ(ResolveSettings({flag}, nullptr), (std::map<std::string, SettingValue>{{"on", false}}));
}

}  // namespace
}  // namespace lp::plugin
