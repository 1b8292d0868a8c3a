// config.toml to Config and back.
//
// Decoding walks the parsed tree field by field: a key present in the file
// replaces the default, a key of the wrong type is an error naming its line
// and dotted path, and every key taken is recorded so that the keys present
// but not decoded can be listed. Encoding is ours too, so that the file keeps
// the record's field order and its two-space indentation of nested tables.
#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <span>
#include <type_traits>
#include <variant>
#include <toml++/toml.h>

#include "base/gotext.h"
#include "base/utf8.h"
#include "config/toml_quote.h"
#include "config/config.h"

namespace lp::config {

namespace {

// Keys are joined as they are, without quoting, so the result serves error messages and the
// Decoded set; headers written to the file quote their parts through KeyText instead.
std::string JoinKey(const std::string& prefix, std::string_view key) {
  return prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
}

const char* TypeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    default: return "none";
  }
}

// The keys of each table, in the order the file is written. Decoding and
// encoding both walk these lists, so a key is named once.
template <class Rec>
struct Key {
  std::string_view Name;
  // The alternative held here picks the type on both sides: Decoder::Field is instantiated for it
  // and Writer::Value overloaded on it. A record field of a fourth type needs an alternative here,
  // a place in Field's static_assert and type name, and a Value overload.
  std::variant<std::string Rec::*, int64_t Rec::*, bool Rec::*> Field;
  // Looked at by encoding alone, and without effect on booleans, whose false is a setting in its
  // own right.
  bool OmitUnset = false;  // written only when non-empty / non-zero
};

// These stand outside any table, so they must be written before the first header: in TOML a key
// after a header belongs to that header's table.
const Key<Config> kTopKeys[] = {
    {"theme", &Config::Theme},
    {"default_account", &Config::DefaultAccountID},
};

const Key<RetroTerminalTweak> kRetroKeys[] = {
    {"bg", &RetroTerminalTweak::Bg},
    {"fg", &RetroTerminalTweak::Fg},
    {"accent", &RetroTerminalTweak::Accent},
};

// A tag with neither colour is still written as a bare header, and reading that header makes an
// empty entry again, so the tag survives a save and a load.
const Key<TagColor> kTagColorKeys[] = {
    {"fg", &TagColor::Fg, true},
    {"bg", &TagColor::Bg, true},
};

const Key<DisplayConfig> kDisplayKeys[] = {
    {"icons", &DisplayConfig::Icons},
    {"show_pane_headers", &DisplayConfig::ShowPaneHeaders},
    {"show_message_tags_in_header", &DisplayConfig::ShowMessageTagsInHeader},
    {"show_needs_you", &DisplayConfig::ShowNeedsYou},
    {"show_waiting", &DisplayConfig::ShowWaiting},
    {"date_format", &DisplayConfig::DateFormat},
    {"mark_read_on_open", &DisplayConfig::MarkReadOnOpen},
    {"mark_read_on_focus", &DisplayConfig::MarkReadOnFocus},
    {"focus_line", &DisplayConfig::FocusLine},
    {"support_reminder", &DisplayConfig::SupportReminder},
    {"default_unread_only", &DisplayConfig::DefaultUnreadOnly},
    {"actionable_links", &DisplayConfig::ActionableLinks},
    {"mouse_support", &DisplayConfig::MouseSupport},
    {"filter_links", &DisplayConfig::FilterLinks},
    {"show_sender", &DisplayConfig::ShowSender},
    {"threaded_conversations", &DisplayConfig::ThreadedConversations},
    {"reading_width", &DisplayConfig::ReadingWidth},
    {"accounts_width_percent", &DisplayConfig::AccountsWidthPercent},
    {"messages_height_percent", &DisplayConfig::MessagesHeightPercent},
    {"confirm_quit", &DisplayConfig::ConfirmQuit},
    {"show_headers", &DisplayConfig::ShowHeaders},
    {"unread_first", &DisplayConfig::UnreadFirst},
    {"starred_first", &DisplayConfig::StarredFirst},
    {"notifications", &DisplayConfig::Notifications},
    {"browser", &DisplayConfig::Browser},
    {"density", &DisplayConfig::Density},
    {"pane_corners", &DisplayConfig::PaneCorners},
    {"shadow", &DisplayConfig::Shadow},
    {"transparent", &DisplayConfig::Transparent},
    {"compose_vim", &DisplayConfig::ComposeVim},
    {"compose_search_regex", &DisplayConfig::ComposeSearchRegex},
    {"compose_word_wrap", &DisplayConfig::ComposeWordWrap},
    {"compose_spell", &DisplayConfig::ComposeSpell},
    {"compose_spell_lang", &DisplayConfig::ComposeSpellLang},
    {"cli_quit_after_send", &DisplayConfig::CLIQuitAfterSend},
    {"cli_skip_review", &DisplayConfig::CLISkipReview},
    {"cli_signature", &DisplayConfig::CLISignature},
    {"send_max_attempts", &DisplayConfig::SendMaxAttempts},
    {"send_delay_seconds", &DisplayConfig::SendDelaySeconds},
    {"images", &DisplayConfig::Images},
    {"tag_style", &DisplayConfig::TagStyle},
    {"tag_ends", &DisplayConfig::TagEnds},
};

// The retro terminal sub-tables of [display], written after its keys.
const std::pair<std::string_view, RetroTerminalTweak DisplayConfig::*> kRetroTables[] = {
    {"vt52", &DisplayConfig::VT52},
    {"vt100", &DisplayConfig::VT100},
};

const Key<FeedConfig> kFeedKeys[] = {
    {"max_body_mib", &FeedConfig::MaxBodyMiB},
};

// The last five hold state rather than settings and are left out while empty or zero.
const Key<UpdatesConfig> kUpdatesKeys[] = {
    {"check_on_startup", &UpdatesConfig::CheckOnStartup},
    {"check_interval_hours", &UpdatesConfig::CheckIntervalHours},
    {"last_checked_unix", &UpdatesConfig::LastCheckedUnix, true},
    {"dismissed_version", &UpdatesConfig::DismissedVersion, true},
    {"available_version", &UpdatesConfig::AvailableVersion, true},
    {"available_summary", &UpdatesConfig::AvailableSummary, true},
    {"available_published_unix", &UpdatesConfig::AvailablePublished, true},
};

// The three *_key entries have no OmitUnset, so once stripSecrets has moved a value to the
// keychain the file shows the key with an empty string.
const Key<AIConfig> kAIKeys[] = {
    {"provider", &AIConfig::Provider},
    {"openai_key", &AIConfig::OpenAIKey},
    {"openai_model", &AIConfig::OpenAIModel},
    {"claude_key", &AIConfig::ClaudeKey},
    {"claude_model", &AIConfig::ClaudeModel},
    {"gemini_key", &AIConfig::GeminiKey},
    {"gemini_model", &AIConfig::GeminiModel},
    {"ollama_url", &AIConfig::OllamaURL},
    {"ollama_model", &AIConfig::OllamaModel},
    {"save_path", &AIConfig::SavePath},
    {"mark_read_on_summarize", &AIConfig::MarkReadOnSummarize},
};

const Key<OAuthConfig> kOAuthKeys[] = {
    {"google_client_id", &OAuthConfig::GoogleClientID},
    {"google_client_secret", &OAuthConfig::GoogleClientSecret},
    {"ms_client_id", &OAuthConfig::MSClientID},
};

// ClientID and ClientSecret have no entry: fillSecrets sets them in memory from the [oauth]
// values, and leaving them out here keeps those copies from being written under each account.
const Key<AccountConfig> kAccountKeys[] = {
    {"id", &AccountConfig::ID},
    {"name", &AccountConfig::Name},
    {"provider", &AccountConfig::Provider},
    {"auth_method", &AccountConfig::AuthMethod},
    {"imap_host", &AccountConfig::IMAPHost},
    // 0 is "not set": left out, since a 0 written is refused at load.
    {"imap_port", &AccountConfig::IMAPPort, true},
    {"imap_tls", &AccountConfig::IMAPTLS},
    {"smtp_host", &AccountConfig::SMTPHost},
    {"smtp_port", &AccountConfig::SMTPPort, true},
    {"smtp_tls", &AccountConfig::SMTPTLS},
    {"user", &AccountConfig::User},
    {"password", &AccountConfig::Password},
    {"from", &AccountConfig::From},
    {"sync_minutes", &AccountConfig::SyncMinutes},
    {"signature", &AccountConfig::Signature},
    {"refresh_token", &AccountConfig::RefreshToken},
    {"authserv_id", &AccountConfig::AuthServID, true},
};

// The plain tables under the root, in file order.
template <class Rec>
struct SubTable {
  std::string_view Name;
  Rec Config::*Record;
  // A view of one of the static arrays above, which live as long as the program; a span over a
  // temporary list would dangle.
  std::span<const Key<Rec>> Keys;
};
// Only tables with plain keys fit this form. [display], [[account]] and [plugins] hold nested,
// repeated or freely named tables and are handled by hand in Decoder::Top and EncodeTOML.
const SubTable<FeedConfig> kFeedTable{"feed", &Config::Feed, kFeedKeys};
const SubTable<UpdatesConfig> kUpdatesTable{"updates", &Config::Updates, kUpdatesKeys};
const SubTable<AIConfig> kAITable{"ai", &Config::AI, kAIKeys};
const SubTable<OAuthConfig> kOAuthTable{"oauth", &Config::OAuth, kOAuthKeys};

// Serves one parsed tree: Top fills the record and records each path it takes, and Undecoded
// afterwards compares the tree with those paths. On an error the record may be half filled, so the
// caller hands in a copy.
class Decoder {
 public:
  // Full dotted paths such as "display.vt52.bg". Entries of an array share the array's path
  // without an index, so a key of any account is recorded as "account.name".
  std::set<std::string> Decoded;

  Error Mismatch(const toml::node& n, const std::string& path, const char* want) {
    return Error(fmt::format("toml: line {} (last key {}): incompatible types: TOML value has type {}; "
                             "destination has type {}",
                             n.source().begin.line, Quote(path), TypeName(n), want));
  }

  const toml::node* Get(const toml::table& t, const std::string& prefix, std::string_view key,
                        std::string& path) {
    // An absent key leaves path untouched, so callers may use path only after a node came back.
    // The path is recorded before the type is checked, which does no harm because a mismatch ends
    // the whole decode.
    const toml::node* n = t.get(key);
    if (!n) return nullptr;
    path = JoinKey(prefix, key);
    Decoded.insert(path);
    return n;
  }

  // Reads a string, integer or boolean field; an absent key leaves out as it is.
  template <class T>
  Status Field(const toml::table& t, const std::string& prefix, std::string_view key, T& out) {
    std::string path;
    const toml::node* n = Get(t, prefix, key, path);
    if (!n) return Ok();
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, int64_t> || std::is_same_v<T, bool>);
    // The wording for the error only; it must stay in step with the types the static_assert
    // admits.
    const char* name = std::is_same_v<T, bool> ? "boolean" : std::is_same_v<T, int64_t> ? "integer" : "string";
    auto v = n->value_exact<T>();  // nothing unless the node is exactly of that type
    if (!v) return Fail(Mismatch(*n, path, name));
    // Reached only with a value of the right type, so until then the field keeps the default or
    // earlier value it came with.
    out = *v;
    return Ok();
  }

  // The sub-table under key, or nullptr when absent; an error when the key
  // holds something else.
  Result<const toml::table*> Table(const toml::table& t, const std::string& prefix, std::string_view key,
                                   std::string& path) {
    const toml::node* n = Get(t, prefix, key, path);
    if (!n) return nullptr;
    if (!n->is_table()) return Fail(Mismatch(*n, path, "table"));
    return n->as_table();
  }

  // Reads the keys of one record from t.
  template <class Rec>
  Status Fields(const toml::table& t, const std::string& prefix, std::span<const Key<std::type_identity_t<Rec>>> keys,
                Rec& rec) {
    for (const auto& k : keys) {
      // The generic lambda is compiled once per alternative, so the member pointer decides T: for
      // "theme" it is a std::string Config::* and Field reads a string. The first failure leaves
      // the loop with the earlier keys already stored.
      LP_TRY(std::visit([&](auto field) { return Field(t, prefix, k.Name, rec.*field); }, k.Field));
    }
    return Ok();
  }

  // Reads the keys of one record from the sub-table under key, if present.
  template <class Rec>
  Status Sub(const toml::table& t, const std::string& prefix, std::string_view key,
             std::span<const Key<std::type_identity_t<Rec>>> keys, Rec& rec) {
    std::string path;
    LP_ASSIGN(const toml::table* sub, Table(t, prefix, key, path));
    if (!sub) return Ok();
    // Table has set path to the full name, and it becomes the prefix of the keys below: "display"
    // and "vt52" give "display.vt52", then "display.vt52.bg".
    return Fields(*sub, path, keys, rec);
  }

  template <class Rec>
  Status Sub(const toml::table& root, const SubTable<Rec>& st, Config& cfg) {
    return Sub(root, "", st.Name, st.Keys, cfg.*st.Record);
  }

  Status Display(const toml::table& t, const std::string& p, DisplayConfig& d) {
    LP_TRY(Fields(t, p, kDisplayKeys, d));
    for (const auto& [name, tweak] : kRetroTables) LP_TRY(Sub(t, p, name, kRetroKeys, d.*tweak));
    std::string path;
    LP_ASSIGN(const toml::table* colors, Table(t, p, "tag_colors", path));
    if (colors) {
      for (const auto& [k, v] : *colors) {
        std::string kp = JoinKey(path, k.str());
        // Tag names are the user's own and stand in no key list, so each is recorded by hand;
        // otherwise Undecoded would report every tag.
        Decoded.insert(kp);
        if (!v.is_table()) return Fail(Mismatch(v, kp, "table"));
        // operator[] adds a missing tag but keeps one already in the record, so a file that sets
        // only fg for a known tag leaves its bg as it was.
        TagColor& c = d.TagColors[std::string(k.str())];
        LP_TRY(Fields(*v.as_table(), kp, kTagColorKeys, c));
      }
    }
    return Ok();
  }

  // The plugins table is read leniently: values of the wrong kind are
  // skipped, never an error, and the whole table counts as decoded.
  void Plugins(const toml::node& n, const std::string& path, PluginSettingsMap& out) {
    // The table replaces what the record held instead of merging with it, and this happens even
    // when "plugins" turns out not to be a table.
    out = PluginSettingsMap{};
    MarkAll(n, path);
    const toml::table* t = n.as_table();
    if (!t) return;
    for (const auto& [id, v] : *t) {
      const toml::table* pt = v.as_table();
      if (!pt) continue;
      PluginSettings ps;
      if (const toml::node* ae = pt->get("auto_events"); ae && ae->is_boolean()) ps.AutoEvents = ae->as_boolean()->get();
      if (const toml::node* st = pt->get("settings"); st && st->is_table()) {
        std::map<std::string, PluginValue> kept;
        for (const auto& [k, sv] : *st->as_table()) {
          // Strings and booleans are the two kinds EncodeTOML can write back, since it takes
          // whatever is not a string for a bool. A new kind of PluginValue needs a branch in both
          // places.
          if (sv.is_string()) kept[std::string(k.str())] = sv.as_string()->get();
          else if (sv.is_boolean()) kept[std::string(k.str())] = sv.as_boolean()->get();
        }
        // With nothing kept, Settings stays unset; the encoder treats unset and empty alike and
        // writes no settings header for either.
        if (!kept.empty()) ps.Settings = std::move(kept);
      }
      out[std::string(id.str())] = std::move(ps);
    }
  }

  // Builds paths exactly as Undecoded does, including the array's own path for tables inside it.
  // If the two differed, plugin keys would be reported as not decoded.
  void MarkAll(const toml::node& n, const std::string& path) {
    Decoded.insert(path);
    if (const toml::table* t = n.as_table()) {
      for (const auto& [k, v] : *t) MarkAll(v, JoinKey(path, k.str()));
    } else if (const toml::array* a = n.as_array()) {
      for (const auto& e : *a) {
        if (e.is_table()) MarkAll(e, path);
      }
    }
  }

  // Meaningful only after Top has run. Adds to out without clearing it; an unknown table is listed
  // along with its keys, so [foo] with bar = 1 gives "foo" and "foo.bar", and a key unknown in two
  // accounts appears twice.
  void Undecoded(const toml::table& t, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& [k, v] : t) {
      std::string path = JoinKey(prefix, k.str());
      if (!Decoded.contains(path)) out.push_back(path);
      if (const toml::table* sub = v.as_table()) {
        Undecoded(*sub, path, out);
      } else if (const toml::array* a = v.as_array()) {
        for (const auto& e : *a) {
          if (const toml::table* et = e.as_table()) Undecoded(*et, path, out);
        }
      }
    }
  }

  Status Top(const toml::table& root, Config& cfg) {
    const std::string p;
    if (const toml::node* n = root.get("agent_permissions")) {
      Decoded.insert("agent_permissions");
      const toml::array* a = n->as_array();
      if (!a) return Fail(Mismatch(*n, "agent_permissions", "array"));
      // Gathered apart and stored once each element has passed. An empty array still sets the
      // field, which differs from an absent key: that leaves the field as it was.
      std::vector<std::string> perms;
      for (const auto& e : *a) {
        if (!e.is_string()) return Fail(Mismatch(e, "agent_permissions", "string"));
        perms.push_back(e.as_string()->get());
      }
      cfg.AgentPermissions = std::move(perms);
    }
    LP_TRY(Fields(root, p, kTopKeys, cfg));
    std::string path;
    LP_ASSIGN(const toml::table* display, Table(root, p, "display", path));
    if (display) LP_TRY(Display(*display, path, cfg.Display));
    LP_TRY(Sub(root, kFeedTable, cfg));
    LP_TRY(Sub(root, kUpdatesTable, cfg));
    LP_TRY(Sub(root, kAITable, cfg));
    LP_TRY(Sub(root, kOAuthTable, cfg));
    if (const toml::node* n = root.get("account")) {
      Decoded.insert("account");
      const toml::array* a = n->as_array();
      // A single-bracket [account] parses as a table, not an array, and is refused here.
      if (!a) return Fail(Mismatch(*n, "account", "array of tables"));
      std::vector<AccountConfig> accounts;
      for (const auto& e : *a) {
        if (!e.is_table()) return Fail(Mismatch(e, "account", "table"));
        // Starts from the struct's own defaults, not from an account already in cfg; the finished
        // list replaces cfg.Accounts as a whole, in file order.
        AccountConfig acc;
        LP_TRY(Fields(*e.as_table(), "account", kAccountKeys, acc));
        // Runs after Fields, so both ports are known to be integers. It needs the table as well as
        // the record, because in the record a port left out and a port written as 0 look the same.
        LP_TRY(CheckPorts(*e.as_table(), acc));
        accounts.push_back(std::move(acc));
      }
      cfg.Accounts = std::move(accounts);
    }
    if (const toml::node* n = root.get("plugins")) Plugins(*n, "plugins", cfg.Plugins);
    return Ok();
  }

  // A port out of range would fail only at the first connection, far from
  // the line that holds it. A port left out stays 0, "not set"; one written
  // as 0 is out of range like any other.
  static Status CheckPorts(const toml::table& t, const AccountConfig& a) {
    for (auto [key, port] : {std::pair{"imap_port", a.IMAPPort}, std::pair{"smtp_port", a.SMTPPort}}) {
      // The message falls back to the ID when the name is empty; both can be empty here, since
      // ensureAccountIDs runs only after decoding.
      if (t.contains(key) && (port < 1 || port > 65535))
        return Fail(fmt::format("account {}: {} = {} is not a port number (1-65535)",
                                Quote(a.Name.empty() ? a.ID : a.Name), key, port));
    }
    return Ok();
  }
};

// ---- Encoding ----

bool BareKey(std::string_view k) {
  // TOML allows an empty key only in quotes.
  if (k.empty()) return false;
  for (char c : k) {
    // Spelled out in ASCII because these are the only characters TOML takes in a bare key; a
    // letter such as é needs quotes.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string QuoteTOML(std::string_view raw) {
  std::string s = ToValidUTF8(raw);  // a file we cannot read back would lose the configuration
  std::string out = "\"";
  // Unsigned, so that the bytes of a multi-byte character compare as 0x80 and above and are copied
  // unchanged; as signed chars they would be negative and fall under the control-character test.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

namespace {

// Also used for each user-given part of a header path. A tag named a.b must come out as "a.b" in
// quotes, or it would read back as table b inside table a.
std::string KeyText(std::string_view k) { return BareKey(k) ? std::string(k) : QuoteTOML(k); }

// Appends to Out strictly in call order and knows nothing of which table is open, so the caller
// must write a table's own keys before the header of any table below it.
class Writer {
 public:
  std::string Out;

  void Str(int depth, std::string_view key, std::string_view v) { Line(depth, key, QuoteTOML(v)); }
  void Int(int depth, std::string_view key, int64_t v) { Line(depth, key, fmt::format("{}", v)); }
  void Bool(int depth, std::string_view key, bool v) { Line(depth, key, v ? "true" : "false"); }
  // Writes the keys of one record.
  template <class Rec>
  void Fields(int depth, std::span<const Key<std::type_identity_t<Rec>>> keys, const Rec& rec) {
    // Overload resolution on the field's type picks the matching Value below.
    for (const auto& k : keys) std::visit([&](auto field) { Value(depth, k.Name, rec.*field, k.OmitUnset); }, k.Field);
  }
  template <class Rec>
  void Sub(const SubTable<Rec>& st, const Config& cfg) {
    Header(0, std::string(st.Name));
    Fields(1, st.Keys, cfg.*st.Record);
  }
  // The path is written as given: user-supplied parts must already have gone through KeyText. The
  // blank line comes before every header, and EncodeTOML drops the one at the very start.
  void Header(int depth, const std::string& path, bool array = false) {
    Out += '\n';
    Indent(depth);
    Out += array ? "[[" + path + "]]\n" : "[" + path + "]\n";
  }

 private:
  void Value(int depth, std::string_view key, const std::string& v, bool omit_unset) {
    if (!omit_unset || !v.empty()) Str(depth, key, v);
  }
  void Value(int depth, std::string_view key, int64_t v, bool omit_unset) {
    if (!omit_unset || v != 0) Int(depth, key, v);
  }
  void Value(int depth, std::string_view key, bool v, bool /*omit_unset*/) { Bool(depth, key, v); }
  void Indent(int depth) { Out.append(static_cast<size_t>(depth) * 2, ' '); }
  // Quotes the key but not the value, which must already be TOML text.
  void Line(int depth, std::string_view key, const std::string& value) {
    Indent(depth);
    Out += KeyText(key);
    Out += " = ";
    Out += value;
    Out += '\n';
  }
};

// The keys whose string values are secrets, wherever they stand in a file.
bool IsSecretKey(std::string_view key) {
  // Compared exactly, at any depth. A new key that holds a secret must be added here, or its value
  // stays in the migration backup after it has moved to the keychain.
  static constexpr std::string_view kSecretKeys[] = {"password",   "refresh_token", "client_secret",
                                                      "openai_key", "claude_key",    "gemini_key",
                                                      "google_client_secret"};
  for (auto k : kSecretKeys) {
    if (key == k) return true;
  }
  return false;
}

struct SecretSpot {
  // Offsets refer to the exact text that was parsed and go stale once anything before them is
  // edited.
  size_t Begin = 0;  // byte range of the value as written, quotes included
  size_t End = 0;
  // The decoded string, so the same secret compares equal however it was quoted or escaped in
  // either file.
  std::string Value;
};

// The byte offset of a parser position (1-based line, 1-based column counted
// in code points).
size_t ByteOffset(std::string_view text, const toml::source_position& pos) {
  size_t off = 0;
  for (toml::source_index line = 1; line < pos.line && off < text.size(); off++) {
    if (text[off] == '\n') line++;
  }
  for (toml::source_index col = 1; col < pos.column && off < text.size(); col++) {
    // One column is one code point, so the UTF-8 continuation bytes that follow are stepped over
    // too: an é moves one column but two bytes.
    off++;
    while (off < text.size() && (static_cast<unsigned char>(text[off]) & 0xC0) == 0x80) off++;
  }
  return std::min(off, text.size());
}

void CollectSecrets(std::string_view text, const toml::node& n, std::string_view key, std::vector<SecretSpot>& out) {
  if (const auto* t = n.as_table()) {
    for (const auto& [k, v] : *t) CollectSecrets(text, v, k.str(), out);
  } else if (const auto* a = n.as_array()) {
    // Elements take the array's key, so strings in a list under "password" count as secrets; a
    // table in an array goes by its own keys.
    for (const auto& v : *a) CollectSecrets(text, v, key, out);
  } else if (const auto* s = n.as_string(); s && IsSecretKey(key) && !s->get().empty()) {
    out.push_back({ByteOffset(text, n.source().begin), ByteOffset(text, n.source().end), s->get()});
  }
}

// No value means the text did not parse, while an empty list means it parsed and holds no secrets;
// BlankSecretsNotIn relies on the difference.
std::optional<std::vector<SecretSpot>> FindSecrets(std::string_view text) {
  try {
    toml::table root = toml::parse(text);
    std::vector<SecretSpot> out;
    CollectSecrets(text, root, "", out);
    return out;
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

}  // namespace

Status DecodeTOML(std::string_view text, Config& cfg, std::vector<std::string>* undecoded) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return Fail(fmt::format("toml: line {}, column {}: {}", e.source().begin.line, e.source().begin.column,
                            e.description()));
  }
  Decoder d;
  // Decoding goes into a copy, so a failure halfway leaves cfg as the caller passed it. Keys
  // absent from the file keep cfg's values, which is why Load starts from DefaultConfig.
  Config work = cfg;
  LP_TRY(d.Top(root, work));
  cfg = std::move(work);
  // Filled only after a successful decode.
  if (undecoded) d.Undecoded(root, "", *undecoded);
  return Ok();
}

// HoldsAlready in load.cpp decodes the file on disk and compares its re-encoding with new output,
// so equal records must always give equal text. A field that did not survive the round trip would
// make unchanged configurations be rewritten.
std::string EncodeTOML(const Config& cfg) {
  Writer w;
  // Unset writes no key and an empty list writes [], keeping the two apart on the next load. Like
  // the top keys after it, this must precede the first header.
  if (cfg.AgentPermissions) {
    std::string list = "[";
    for (size_t i = 0; i < cfg.AgentPermissions->size(); i++) {
      if (i) list += ", ";
      list += QuoteTOML((*cfg.AgentPermissions)[i]);
    }
    list += "]";
    w.Out += "agent_permissions = " + list + "\n";
  }
  w.Fields(0, kTopKeys, cfg);

  const DisplayConfig& d = cfg.Display;
  w.Header(0, "display");
  w.Fields(1, kDisplayKeys, d);
  // These come after all the plain [display] keys, since a key written after [display.vt52] would
  // belong to that table.
  for (const auto& [name, tweak] : kRetroTables) {
    w.Header(1, "display." + std::string(name));
    w.Fields(2, kRetroKeys, d.*tweak);
  }
  if (!d.TagColors.empty()) {
    w.Header(1, "display.tag_colors");
    for (const auto& [name, c] : d.TagColors) {
      // A tag named "to do" gives [display.tag_colors."to do"].
      w.Header(2, "display.tag_colors." + KeyText(name));
      w.Fields(3, kTagColorKeys, c);
    }
  }

  w.Sub(kFeedTable, cfg);
  w.Sub(kUpdatesTable, cfg);
  w.Sub(kAITable, cfg);
  w.Sub(kOAuthTable, cfg);

  // With no accounts nothing is written, and a later decode leaves the list it was given
  // untouched.
  for (const auto& acc : cfg.Accounts) {
    w.Header(0, "account", true);
    w.Fields(1, kAccountKeys, acc);
  }

  if (!cfg.Plugins.empty()) {
    w.Header(0, "plugins");
    for (const auto& [id, ps] : cfg.Plugins) {
      std::string path = "plugins." + KeyText(id);
      w.Header(1, path);
      w.Bool(2, "auto_events", ps.AutoEvents);
      if (ps.Settings && !ps.Settings->empty()) {
        // Opened only after auto_events is written, which would otherwise land among the settings.
        w.Header(2, path + ".settings");
        for (const auto& [k, v] : *ps.Settings) {
          if (const auto* s = std::get_if<std::string>(&v)) w.Str(3, k, *s);
          else w.Bool(3, k, std::get<bool>(v));
        }
      }
    }
  }
  // A file that starts with a blank line reads oddly; the first header adds one.
  if (!w.Out.empty() && w.Out.front() == '\n') w.Out.erase(0, 1);
  return w.Out;
}

std::optional<std::string> BlankSecretsNotIn(std::string_view text, std::string_view live) {
  auto spots = FindSecrets(text);
  auto kept = FindSecrets(live);
  // Unless both texts parse, there is no telling which secrets are still in use; ScrubBackup takes
  // the missing result as a reason to leave the backup alone.
  if (!spots || !kept) return std::nullopt;
  // Matched by value alone, not by key or account: a password that live still holds under any
  // secret key stays in the text.
  std::set<std::string> live_values;
  for (auto& k : *kept) live_values.insert(std::move(k.Value));
  // Edits run from the end backwards because each one shifts what follows it. With values at 10-18
  // and 40-50, blanking the first one first would shrink 8 bytes to 2 and move the second to 34.
  std::sort(spots->begin(), spots->end(), [](const SecretSpot& a, const SecretSpot& b) { return a.Begin > b.Begin; });
  // Editing the original text, instead of encoding a record, keeps comments, layout and unknown
  // keys.
  std::string out(text);
  bool blanked = false;
  for (const auto& s : *spots) {
    // A range that is empty or reversed is skipped, since the unsigned length below would wrap
    // around.
    if (live_values.contains(s.Value) || s.End <= s.Begin) continue;
    out.replace(s.Begin, s.End - s.Begin, "\"\"");
    blanked = true;
  }
  // The text comes back identical, which ScrubBackup sees and so writes nothing.
  if (!blanked) return out;
  // What is left must still read as the same file less those values.
  auto left = FindSecrets(out);
  // An edit at a wrong offset could break the syntax; giving no result makes the caller keep the
  // backup as it is.
  if (!left) return std::nullopt;
  for (const auto& s : *left) {
    // A value that should have been blanked and still shows up means an edit missed its place, so
    // the whole result is dropped.
    if (!live_values.contains(s.Value)) return std::nullopt;
  }
  return out;
}

}  // namespace lp::config
