// config.toml to Config and back.
//
// Decoding walks the parsed tree field by field: a key present in the file
// replaces the default, a key of the wrong type is an error naming its line
// and dotted path, and every key taken is recorded so that the keys present
// but not decoded can be listed. Encoding is ours too, so that the file keeps
// the record's field order and its two-space indentation of nested tables.
#include <fmt/format.h>
#include <set>
#include <toml++/toml.h>

#include "base/gotext.h"
#include "base/utf8.h"
#include "config/config.h"

namespace lp::config {

namespace {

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

class Decoder {
 public:
  std::set<std::string> decoded;

  Error Mismatch(const toml::node& n, const std::string& path, const char* want) {
    return Error(fmt::format("toml: line {} (last key {}): incompatible types: TOML value has type {}; "
                             "destination has type {}",
                             n.source().begin.line, Quote(path), TypeName(n), want));
  }

  const toml::node* Get(const toml::table& t, const std::string& prefix, std::string_view key,
                        std::string& path) {
    const toml::node* n = t.get(key);
    if (!n) return nullptr;
    path = JoinKey(prefix, key);
    decoded.insert(path);
    return n;
  }

  // Reads a string, integer or boolean field; an absent key leaves out as it is.
  template <class T>
  Status Field(const toml::table& t, const std::string& prefix, std::string_view key, T& out) {
    std::string path;
    const toml::node* n = Get(t, prefix, key, path);
    if (!n) return Ok();
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, int64_t> || std::is_same_v<T, bool>);
    const char* name = std::is_same_v<T, bool> ? "boolean" : std::is_same_v<T, int64_t> ? "integer" : "string";
    auto v = n->value_exact<T>();  // nothing unless the node is exactly of that type
    if (!v) return Fail(Mismatch(*n, path, name));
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

  Status Retro(const toml::table& t, const std::string& prefix, std::string_view key, RetroTerminalTweak& r) {
    std::string path;
    LP_ASSIGN(const toml::table* sub, Table(t, prefix, key, path));
    if (!sub) return Ok();
    LP_TRY(Field(*sub, path, "bg", r.Bg));
    LP_TRY(Field(*sub, path, "fg", r.Fg));
    LP_TRY(Field(*sub, path, "accent", r.Accent));
    return Ok();
  }

  Status Display(const toml::table& t, const std::string& p, DisplayConfig& d) {
    LP_TRY(Field(t, p, "icons", d.Icons));
    LP_TRY(Field(t, p, "show_pane_headers", d.ShowPaneHeaders));
    LP_TRY(Field(t, p, "show_message_tags_in_header", d.ShowMessageTagsInHeader));
    LP_TRY(Field(t, p, "show_needs_you", d.ShowNeedsYou));
    LP_TRY(Field(t, p, "show_waiting", d.ShowWaiting));
    LP_TRY(Field(t, p, "date_format", d.DateFormat));
    LP_TRY(Field(t, p, "mark_read_on_open", d.MarkReadOnOpen));
    LP_TRY(Field(t, p, "mark_read_on_focus", d.MarkReadOnFocus));
    LP_TRY(Field(t, p, "focus_line", d.FocusLine));
    LP_TRY(Field(t, p, "support_reminder", d.SupportReminder));
    LP_TRY(Field(t, p, "default_unread_only", d.DefaultUnreadOnly));
    LP_TRY(Field(t, p, "actionable_links", d.ActionableLinks));
    LP_TRY(Field(t, p, "mouse_support", d.MouseSupport));
    LP_TRY(Field(t, p, "filter_links", d.FilterLinks));
    LP_TRY(Field(t, p, "show_sender", d.ShowSender));
    LP_TRY(Field(t, p, "threaded_conversations", d.ThreadedConversations));
    LP_TRY(Field(t, p, "reading_width", d.ReadingWidth));
    LP_TRY(Field(t, p, "accounts_width_percent", d.AccountsWidthPercent));
    LP_TRY(Field(t, p, "messages_height_percent", d.MessagesHeightPercent));
    LP_TRY(Field(t, p, "confirm_quit", d.ConfirmQuit));
    LP_TRY(Field(t, p, "show_headers", d.ShowHeaders));
    LP_TRY(Field(t, p, "unread_first", d.UnreadFirst));
    LP_TRY(Field(t, p, "starred_first", d.StarredFirst));
    LP_TRY(Field(t, p, "notifications", d.Notifications));
    LP_TRY(Field(t, p, "browser", d.Browser));
    LP_TRY(Field(t, p, "density", d.Density));
    LP_TRY(Field(t, p, "pane_corners", d.PaneCorners));
    LP_TRY(Field(t, p, "shadow", d.Shadow));
    LP_TRY(Field(t, p, "transparent", d.Transparent));
    LP_TRY(Field(t, p, "compose_vim", d.ComposeVim));
    LP_TRY(Field(t, p, "compose_search_regex", d.ComposeSearchRegex));
    LP_TRY(Field(t, p, "compose_word_wrap", d.ComposeWordWrap));
    LP_TRY(Field(t, p, "compose_spell", d.ComposeSpell));
    LP_TRY(Field(t, p, "compose_spell_lang", d.ComposeSpellLang));
    LP_TRY(Field(t, p, "cli_quit_after_send", d.CLIQuitAfterSend));
    LP_TRY(Field(t, p, "cli_skip_review", d.CLISkipReview));
    LP_TRY(Field(t, p, "cli_signature", d.CLISignature));
    LP_TRY(Field(t, p, "send_max_attempts", d.SendMaxAttempts));
    LP_TRY(Field(t, p, "send_delay_seconds", d.SendDelaySeconds));
    LP_TRY(Field(t, p, "images", d.Images));
    LP_TRY(Retro(t, p, "vt52", d.VT52));
    LP_TRY(Retro(t, p, "vt100", d.VT100));
    LP_TRY(Field(t, p, "tag_style", d.TagStyle));
    LP_TRY(Field(t, p, "tag_ends", d.TagEnds));
    std::string path;
    LP_ASSIGN(const toml::table* colors, Table(t, p, "tag_colors", path));
    if (colors) {
      for (const auto& [k, v] : *colors) {
        std::string kp = JoinKey(path, k.str());
        decoded.insert(kp);
        if (!v.is_table()) return Fail(Mismatch(v, kp, "table"));
        TagColor& c = d.TagColors[std::string(k.str())];
        LP_TRY(Field(*v.as_table(), kp, "fg", c.Fg));
        LP_TRY(Field(*v.as_table(), kp, "bg", c.Bg));
      }
    }
    return Ok();
  }

  Status Account(const toml::table& t, const std::string& p, AccountConfig& a) {
    LP_TRY(Field(t, p, "id", a.ID));
    LP_TRY(Field(t, p, "name", a.Name));
    LP_TRY(Field(t, p, "provider", a.Provider));
    LP_TRY(Field(t, p, "auth_method", a.AuthMethod));
    LP_TRY(Field(t, p, "imap_host", a.IMAPHost));
    LP_TRY(Field(t, p, "imap_port", a.IMAPPort));
    LP_TRY(Field(t, p, "imap_tls", a.IMAPTLS));
    LP_TRY(Field(t, p, "smtp_host", a.SMTPHost));
    LP_TRY(Field(t, p, "smtp_port", a.SMTPPort));
    LP_TRY(Field(t, p, "smtp_tls", a.SMTPTLS));
    LP_TRY(Field(t, p, "user", a.User));
    LP_TRY(Field(t, p, "password", a.Password));
    LP_TRY(Field(t, p, "from", a.From));
    LP_TRY(Field(t, p, "sync_minutes", a.SyncMinutes));
    LP_TRY(Field(t, p, "signature", a.Signature));
    LP_TRY(Field(t, p, "refresh_token", a.RefreshToken));
    return Ok();
  }

  // The plugins table is read leniently: values of the wrong kind are
  // skipped, never an error, and the whole table counts as decoded.
  void Plugins(const toml::node& n, const std::string& path, PluginSettingsMap& out) {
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
          if (sv.is_string()) kept[std::string(k.str())] = sv.as_string()->get();
          else if (sv.is_boolean()) kept[std::string(k.str())] = sv.as_boolean()->get();
        }
        if (!kept.empty()) ps.Settings = std::move(kept);
      }
      out[std::string(id.str())] = std::move(ps);
    }
  }

  void MarkAll(const toml::node& n, const std::string& path) {
    decoded.insert(path);
    if (const toml::table* t = n.as_table()) {
      for (const auto& [k, v] : *t) MarkAll(v, JoinKey(path, k.str()));
    } else if (const toml::array* a = n.as_array()) {
      for (const auto& e : *a) {
        if (e.is_table()) MarkAll(e, path);
      }
    }
  }

  void Undecoded(const toml::table& t, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& [k, v] : t) {
      std::string path = JoinKey(prefix, k.str());
      if (!decoded.contains(path)) out.push_back(path);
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
      decoded.insert("agent_permissions");
      const toml::array* a = n->as_array();
      if (!a) return Fail(Mismatch(*n, "agent_permissions", "array"));
      std::vector<std::string> perms;
      for (const auto& e : *a) {
        if (!e.is_string()) return Fail(Mismatch(e, "agent_permissions", "string"));
        perms.push_back(e.as_string()->get());
      }
      cfg.AgentPermissions = std::move(perms);
    }
    LP_TRY(Field(root, p, "theme", cfg.Theme));
    LP_TRY(Field(root, p, "default_account", cfg.DefaultAccountID));
    std::string path;
    LP_ASSIGN(const toml::table* display, Table(root, p, "display", path));
    if (display) LP_TRY(Display(*display, path, cfg.Display));
    LP_ASSIGN(const toml::table* feed, Table(root, p, "feed", path));
    if (feed) LP_TRY(Field(*feed, path, "max_body_mib", cfg.Feed.MaxBodyMiB));
    LP_ASSIGN(const toml::table* updates, Table(root, p, "updates", path));
    if (updates) {
      UpdatesConfig& u = cfg.Updates;
      LP_TRY(Field(*updates, path, "check_on_startup", u.CheckOnStartup));
      LP_TRY(Field(*updates, path, "check_interval_hours", u.CheckIntervalHours));
      LP_TRY(Field(*updates, path, "last_checked_unix", u.LastCheckedUnix));
      LP_TRY(Field(*updates, path, "dismissed_version", u.DismissedVersion));
      LP_TRY(Field(*updates, path, "available_version", u.AvailableVersion));
      LP_TRY(Field(*updates, path, "available_summary", u.AvailableSummary));
      LP_TRY(Field(*updates, path, "available_published_unix", u.AvailablePublished));
    }
    LP_ASSIGN(const toml::table* ai, Table(root, p, "ai", path));
    if (ai) {
      AIConfig& a = cfg.AI;
      LP_TRY(Field(*ai, path, "provider", a.Provider));
      LP_TRY(Field(*ai, path, "openai_key", a.OpenAIKey));
      LP_TRY(Field(*ai, path, "openai_model", a.OpenAIModel));
      LP_TRY(Field(*ai, path, "claude_key", a.ClaudeKey));
      LP_TRY(Field(*ai, path, "claude_model", a.ClaudeModel));
      LP_TRY(Field(*ai, path, "gemini_key", a.GeminiKey));
      LP_TRY(Field(*ai, path, "gemini_model", a.GeminiModel));
      LP_TRY(Field(*ai, path, "ollama_url", a.OllamaURL));
      LP_TRY(Field(*ai, path, "ollama_model", a.OllamaModel));
      LP_TRY(Field(*ai, path, "save_path", a.SavePath));
      LP_TRY(Field(*ai, path, "mark_read_on_summarize", a.MarkReadOnSummarize));
    }
    LP_ASSIGN(const toml::table* oauth, Table(root, p, "oauth", path));
    if (oauth) {
      LP_TRY(Field(*oauth, path, "google_client_id", cfg.OAuth.GoogleClientID));
      LP_TRY(Field(*oauth, path, "google_client_secret", cfg.OAuth.GoogleClientSecret));
      LP_TRY(Field(*oauth, path, "ms_client_id", cfg.OAuth.MSClientID));
    }
    if (const toml::node* n = root.get("account")) {
      decoded.insert("account");
      const toml::array* a = n->as_array();
      if (!a) return Fail(Mismatch(*n, "account", "array of tables"));
      std::vector<AccountConfig> accounts;
      for (const auto& e : *a) {
        if (!e.is_table()) return Fail(Mismatch(e, "account", "table"));
        AccountConfig acc;
        LP_TRY(Account(*e.as_table(), "account", acc));
        accounts.push_back(std::move(acc));
      }
      cfg.Accounts = std::move(accounts);
    }
    if (const toml::node* n = root.get("plugins")) Plugins(*n, "plugins", cfg.Plugins);
    return Ok();
  }
};

// ---- Encoding ----

bool BareKey(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string QuoteTOML(std::string_view raw) {
  std::string s = ToValidUTF8(raw);  // a file we cannot read back would lose the configuration
  std::string out = "\"";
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

std::string KeyText(std::string_view k) { return BareKey(k) ? std::string(k) : QuoteTOML(k); }

class Writer {
 public:
  std::string out;

  void Str(int depth, std::string_view key, std::string_view v) { Line(depth, key, QuoteTOML(v)); }
  void Int(int depth, std::string_view key, int64_t v) { Line(depth, key, fmt::format("{}", v)); }
  void Bool(int depth, std::string_view key, bool v) { Line(depth, key, v ? "true" : "false"); }
  void StrOmit(int depth, std::string_view key, std::string_view v) {
    if (!v.empty()) Str(depth, key, v);
  }
  void IntOmit(int depth, std::string_view key, int64_t v) {
    if (v != 0) Int(depth, key, v);
  }
  void Header(int depth, const std::string& path, bool array = false) {
    out += '\n';
    Indent(depth);
    out += array ? "[[" + path + "]]\n" : "[" + path + "]\n";
  }

 private:
  void Indent(int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }
  void Line(int depth, std::string_view key, const std::string& value) {
    Indent(depth);
    out += KeyText(key);
    out += " = ";
    out += value;
    out += '\n';
  }
};

void WriteRetro(Writer& w, const std::string& path, const RetroTerminalTweak& r) {
  w.Header(1, path);
  w.Str(2, "bg", r.Bg);
  w.Str(2, "fg", r.Fg);
  w.Str(2, "accent", r.Accent);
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
  Config work = cfg;
  LP_TRY(d.Top(root, work));
  cfg = std::move(work);
  if (undecoded) d.Undecoded(root, "", *undecoded);
  return Ok();
}

std::string EncodeTOML(const Config& cfg) {
  Writer w;
  if (cfg.AgentPermissions) {
    std::string list = "[";
    for (size_t i = 0; i < cfg.AgentPermissions->size(); i++) {
      if (i) list += ", ";
      list += QuoteTOML((*cfg.AgentPermissions)[i]);
    }
    list += "]";
    w.out += "agent_permissions = " + list + "\n";
  }
  w.Str(0, "theme", cfg.Theme);
  w.Str(0, "default_account", cfg.DefaultAccountID);

  const DisplayConfig& d = cfg.Display;
  w.Header(0, "display");
  w.Bool(1, "icons", d.Icons);
  w.Bool(1, "show_pane_headers", d.ShowPaneHeaders);
  w.Bool(1, "show_message_tags_in_header", d.ShowMessageTagsInHeader);
  w.Bool(1, "show_needs_you", d.ShowNeedsYou);
  w.Bool(1, "show_waiting", d.ShowWaiting);
  w.Str(1, "date_format", d.DateFormat);
  w.Bool(1, "mark_read_on_open", d.MarkReadOnOpen);
  w.Bool(1, "mark_read_on_focus", d.MarkReadOnFocus);
  w.Bool(1, "focus_line", d.FocusLine);
  w.Bool(1, "support_reminder", d.SupportReminder);
  w.Bool(1, "default_unread_only", d.DefaultUnreadOnly);
  w.Bool(1, "actionable_links", d.ActionableLinks);
  w.Bool(1, "mouse_support", d.MouseSupport);
  w.Bool(1, "filter_links", d.FilterLinks);
  w.Bool(1, "show_sender", d.ShowSender);
  w.Bool(1, "threaded_conversations", d.ThreadedConversations);
  w.Int(1, "reading_width", d.ReadingWidth);
  w.Int(1, "accounts_width_percent", d.AccountsWidthPercent);
  w.Int(1, "messages_height_percent", d.MessagesHeightPercent);
  w.Bool(1, "confirm_quit", d.ConfirmQuit);
  w.Bool(1, "show_headers", d.ShowHeaders);
  w.Bool(1, "unread_first", d.UnreadFirst);
  w.Bool(1, "starred_first", d.StarredFirst);
  w.Bool(1, "notifications", d.Notifications);
  w.Str(1, "browser", d.Browser);
  w.Str(1, "density", d.Density);
  w.Str(1, "pane_corners", d.PaneCorners);
  w.Bool(1, "shadow", d.Shadow);
  w.Bool(1, "transparent", d.Transparent);
  w.Bool(1, "compose_vim", d.ComposeVim);
  w.Bool(1, "compose_search_regex", d.ComposeSearchRegex);
  w.Bool(1, "compose_word_wrap", d.ComposeWordWrap);
  w.Bool(1, "compose_spell", d.ComposeSpell);
  w.Str(1, "compose_spell_lang", d.ComposeSpellLang);
  w.Bool(1, "cli_quit_after_send", d.CLIQuitAfterSend);
  w.Bool(1, "cli_skip_review", d.CLISkipReview);
  w.Bool(1, "cli_signature", d.CLISignature);
  w.Int(1, "send_max_attempts", d.SendMaxAttempts);
  w.Int(1, "send_delay_seconds", d.SendDelaySeconds);
  w.Str(1, "images", d.Images);
  w.Str(1, "tag_style", d.TagStyle);
  w.Str(1, "tag_ends", d.TagEnds);
  WriteRetro(w, "display.vt52", d.VT52);
  WriteRetro(w, "display.vt100", d.VT100);
  if (!d.TagColors.empty()) {
    w.Header(1, "display.tag_colors");
    for (const auto& [name, c] : d.TagColors) {
      w.Header(2, "display.tag_colors." + KeyText(name));
      w.StrOmit(3, "fg", c.Fg);
      w.StrOmit(3, "bg", c.Bg);
    }
  }

  w.Header(0, "feed");
  w.Int(1, "max_body_mib", cfg.Feed.MaxBodyMiB);

  const UpdatesConfig& u = cfg.Updates;
  w.Header(0, "updates");
  w.Bool(1, "check_on_startup", u.CheckOnStartup);
  w.Int(1, "check_interval_hours", u.CheckIntervalHours);
  w.IntOmit(1, "last_checked_unix", u.LastCheckedUnix);
  w.StrOmit(1, "dismissed_version", u.DismissedVersion);
  w.StrOmit(1, "available_version", u.AvailableVersion);
  w.StrOmit(1, "available_summary", u.AvailableSummary);
  w.IntOmit(1, "available_published_unix", u.AvailablePublished);

  const AIConfig& a = cfg.AI;
  w.Header(0, "ai");
  w.Str(1, "provider", a.Provider);
  w.Str(1, "openai_key", a.OpenAIKey);
  w.Str(1, "openai_model", a.OpenAIModel);
  w.Str(1, "claude_key", a.ClaudeKey);
  w.Str(1, "claude_model", a.ClaudeModel);
  w.Str(1, "gemini_key", a.GeminiKey);
  w.Str(1, "gemini_model", a.GeminiModel);
  w.Str(1, "ollama_url", a.OllamaURL);
  w.Str(1, "ollama_model", a.OllamaModel);
  w.Str(1, "save_path", a.SavePath);
  w.Bool(1, "mark_read_on_summarize", a.MarkReadOnSummarize);

  w.Header(0, "oauth");
  w.Str(1, "google_client_id", cfg.OAuth.GoogleClientID);
  w.Str(1, "google_client_secret", cfg.OAuth.GoogleClientSecret);
  w.Str(1, "ms_client_id", cfg.OAuth.MSClientID);

  for (const auto& acc : cfg.Accounts) {
    w.Header(0, "account", true);
    w.Str(1, "id", acc.ID);
    w.Str(1, "name", acc.Name);
    w.Str(1, "provider", acc.Provider);
    w.Str(1, "auth_method", acc.AuthMethod);
    w.Str(1, "imap_host", acc.IMAPHost);
    w.Int(1, "imap_port", acc.IMAPPort);
    w.Bool(1, "imap_tls", acc.IMAPTLS);
    w.Str(1, "smtp_host", acc.SMTPHost);
    w.Int(1, "smtp_port", acc.SMTPPort);
    w.Bool(1, "smtp_tls", acc.SMTPTLS);
    w.Str(1, "user", acc.User);
    w.Str(1, "password", acc.Password);
    w.Str(1, "from", acc.From);
    w.Int(1, "sync_minutes", acc.SyncMinutes);
    w.Str(1, "signature", acc.Signature);
    w.Str(1, "refresh_token", acc.RefreshToken);
  }

  if (!cfg.Plugins.empty()) {
    w.Header(0, "plugins");
    for (const auto& [id, ps] : cfg.Plugins) {
      std::string path = "plugins." + KeyText(id);
      w.Header(1, path);
      w.Bool(2, "auto_events", ps.AutoEvents);
      if (ps.Settings && !ps.Settings->empty()) {
        w.Header(2, path + ".settings");
        for (const auto& [k, v] : *ps.Settings) {
          if (const auto* s = std::get_if<std::string>(&v)) w.Str(3, k, *s);
          else w.Bool(3, k, std::get<bool>(v));
        }
      }
    }
  }
  // A file that starts with a blank line reads oddly; the first header adds one.
  if (!w.out.empty() && w.out.front() == '\n') w.out.erase(0, 1);
  return w.out;
}

}  // namespace lp::config
