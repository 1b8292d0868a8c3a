/*
 * Lets the user correct one message's classification field by field. Opening fills the editor in
 * the model's triage state from the cached tags and the effective classification; keys then move
 * through fields and choices, and saving returns a command that works on copies. A category with a
 * server keyword goes through a mail tag change and comes back as a MailTagChangedMsg; other
 * values go straight to the store and come back as a ClassificationOverrideMsg. The editor's
 * choice is an index into its choices, so setChoices must run again whenever the field, the tags
 * or the decision change.
 */
#include "ui/triage/classification.h"

#include <algorithm>

#include <utf8proc.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "db/db.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/model/model.h"
#include "ui/panels/form_render.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/needs_you.h"
#include "ui/triage/tags.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

namespace {

// Filters by the editor's accountID, so prepareMessageMailTags has to run first to set it for the
// message.
std::vector<mailtag::Definition> accountTags(const Model& m) {
  std::vector<mailtag::Definition> out;
  for (const auto& d : m.triage->mailTags.definitions) {
    if (d.AccountID == m.triage->mailTags.editor.accountID) out.push_back(d);
  }
  return out;
}

// IMAP keywords ignore letter case, so "$Label2" among the flags counts as "$label2".
bool hasKeyword(const db::Message& msg, const std::string& kw) {
  return std::any_of(msg.Flags.begin(), msg.Flags.end(), [&](const std::string& f) { return EqualFoldASCII(f, kw); });
}

// Raises the first code point, not the first byte, so a multi-byte letter is replaced whole;
// "github" becomes "Github".
std::string upperFirst(const std::string& v) {
  if (v.empty()) return v;
  auto [cp, n] = DecodeRune(v);
  std::string out;
  AppendRune(out, char32_t(utf8proc_toupper(utf8proc_int32_t(cp))));
  return out + v.substr(n ? n : 1);
}

// Overrides read back after a write: a failed read fails the result.
ClassificationOverrideMsg readBack(db::DB& store, int64_t id) {
  ClassificationOverrideMsg out;
  out.MessageID = id;
  const int64_t ids[] = {id};
  auto r = store.GetClassificationOverridesForMessages(ids);
  if (!r) {
    out.Err = r.error();
  } else if (auto it = r->find(id); it != r->end()) {
    out.Overrides = it->second;
  }
  // An id with no entry is not an error: Overrides stays empty, as nothing is overridden.
  return out;
}

}  // namespace

// The order gives the editor's field index its meaning, from 0 for needs_reply to 3 for category;
// the labels, setChoices and the key handler rely on it.
const std::vector<std::string>& classificationFieldKeys() {
  static const std::vector<std::string> keys = {"needs_reply", "urgency", "importance", "category"};
  return keys;
}

const std::vector<std::string>& classificationFieldLabels() {
  static const std::vector<std::string> labels = {"Needs reply", "Urgency", "Importance", "Category"};
  return labels;
}

// setChoices takes the first 17 values and adds "custom" itself after the account's tags, so a
// value added here goes before "custom" and that 17 grows with it.
const std::vector<std::string>& categoryChoices() {
  static const std::vector<std::string> values = {
      "plugin",  "none",   "github",       "receipt",  "shipping",  "security", "calendar", "newsletter", "support",
      "social",  "billing", "notification", "personal", "important", "work",     "to-do",    "later",      "custom"};
  return values;
}

// A "tag:" value gives back its keyword unchanged, so "tag:invoices" yields "invoices". An empty
// result means the value has no server side and is kept as a local override only.
std::string categoryKeyword(const std::string& value) {
  if (value == "important") return "$label1";
  if (value == "work") return "$label2";
  if (value == "personal") return "$label3";
  if (value == "to-do") return "$label4";
  if (value == "later") return "$label5";
  if (value.starts_with("tag:")) return value.substr(4);
  return "";
}

bool isDefaultTag(const std::string& keyword) {
  for (const char* k : {"$label1", "$label2", "$label3", "$label4", "$label5"}) {
    if (EqualFoldASCII(keyword, k)) return true;
  }
  return false;
}

// For fields 0 to 2 the choice stays as it was unless the user decided, which is why
// recomputeClassificationChoices sets it to 0 first.
void setChoices(ClassificationEditor& e, const attention::EffectiveClassification& ec) {
  auto decided = [&](const attention::Source& source, bool value) {
    // Index 0 is the plugin's decision, 1 the true or high entry and 2 the false or normal one: a
    // user's Urgent of false gives 2, "normal".
    if (source == attention::kSourceUser) e.choice = value ? 1 : 2;
  };
  switch (e.field) {
    case 0:
      e.choices = {"plugin", "true", "false"};
      decided(ec.NeedsReplySource, ec.NeedsReply);
      return;
    case 1:
      e.choices = {"plugin", "high", "normal"};
      decided(ec.UrgencySource, ec.Urgent);
      return;
    case 2:
      e.choices = {"plugin", "high", "normal"};
      decided(ec.ImportanceSource, ec.Important);
      return;
    default: break;
  }
  const auto& base = categoryChoices();
  e.choices.assign(base.begin(), base.begin() + 17);
  for (const auto& d : e.tags) {
    // The default keywords are already offered as "important", "work" and so on; adding them as
    // tags would list the same keyword twice.
    if (!isDefaultTag(d.Keyword)) e.choices.push_back("tag:" + d.Keyword);
  }
  e.choices.push_back("custom");
  // Unlike the other fields, a category is highlighted whoever decided it.
  std::string wanted = ec.Category;
  // An empty category from the user is a decision for no category; an empty one from another
  // source leaves the choice alone.
  if (ec.CategorySource == attention::kSourceUser && wanted.empty()) wanted = "none";
  for (size_t i = e.choices.size(); i-- > 0;) {
    if (e.choices[i] == wanted) {
      e.choice = static_cast<int>(i);
      break;
    }
  }
  // A category outside the fixed list has no entry of its own, so the choice goes to "custom" at
  // the end. With 17 fixed values and two account tags that is index 19.
  if (!wanted.empty() && wanted != "plugin" && wanted != "none" &&
      std::find(base.begin(), base.end(), wanted) == base.end())
    e.choice = static_cast<int>(e.choices.size()) - 1;
}

// The account's own name for a keyword wins: with "$label2" named "Office", "work" shows as
// "Office". Next come the fixed wordings, then the value with its first letter raised.
std::string displayChoice(const ClassificationEditor& e, const std::string& value) {
  if (std::string kw = categoryKeyword(value); !kw.empty()) {
    for (const auto& d : e.tags) {
      if (EqualFoldASCII(d.Keyword, kw)) return sanitizePluginLine(d.Name);
    }
  }
  static const std::map<std::string, std::string> fixed = {
      {"plugin", "Use plugin decision"}, {"true", "Yes"},          {"false", "No"},         {"normal", "Normal"},
      {"none", "No category"},           {"to-do", "To Do"},       {"custom", "Custom…"},
  };
  if (auto it = fixed.find(value); it != fixed.end()) return it->second;
  return upperFirst(value);
}

void recomputeClassificationChoices(Model& m) {
  auto& c = m.triage->classification;
  c.choice = 0;
  setChoices(c, effectiveClassificationOf(m, c.messageID));
}

// The order matters: prepareMessageMailTags loads the definitions and the account that accountTags
// filters by, and setChoices builds the category list from those tags.
tui::Cmd openClassificationEditorFor(Model& m, int64_t messageID) {
  m.triage->classification = ClassificationEditor{};
  m.triage->classification.messageID = messageID;
  prepareMessageMailTags(m, messageID);
  m.triage->classification.tags = accountTags(m);
  setChoices(m.triage->classification, effectiveClassificationOf(m, messageID));
  m.overlay = Overlay::kClassification;
  return {};
}

tui::Cmd openClassificationEditor(Model& m) {
  const ListMessage* msg = commandMessage(m);
  if (!msg) return {};
  return openClassificationEditorFor(m, msg->ID);
}

// The command holds its own copies and a share of the store, so it does not depend on the editor
// staying open. With reset, value and key are ignored.
tui::Cmd classificationOverrideCmd(std::shared_ptr<db::DB> store, bool reset, int64_t messageID, std::string value,
                                   std::string key) {
  return [store = std::move(store), reset, messageID, value = std::move(value),
          key = std::move(key)]() -> tui::Msg {
    ClassificationOverrideMsg out;
    if (!store) {
      out.Err = Error("no database");
      return out;
    }
    // "plugin" is not stored as a value; it removes the field's override, which gives the decision
    // back to the plugin.
    Status st = reset             ? store->DeleteClassificationOverrides(messageID)
                : value == "plugin" ? store->DeleteClassificationOverride(messageID, key)
                                    : store->SetClassificationOverride(messageID, key, value);
    if (!st) {
      out.MessageID = messageID;
      out.Err = st.error();
      return out;
    }
    auto r = store->GetClassificationOverrides(messageID);
    out.MessageID = messageID;
    if (!r) {
      out.Err = r.error();
    } else {
      out.Overrides = std::move(*r);
    }
    return out;
  };
}

// Sets busy, which makes handleClassificationKey ignore all but cancel until handleMailTagChanged
// clears it. An empty category changes the keyword alone and leaves the overrides untouched.
tui::Cmd saveCategoryTag(Model& m, const std::string& keyword, bool add, const std::string& category) {
  auto& tags = m.triage->mailTags;
  tags.busy = true;
  tags.editor.error.clear();
  // The number lets handleMailTagChanged drop an outdated answer: once 5 has started, the result
  // of 4 is ignored.
  const uint64_t op = ++tags.operation;
  ++tags.searchVersion;
  MailTagChange change = prepareMailTagChange(m, keyword, add, op, tags.editor.message);
  return [change = std::move(change), store = m.db, id = m.triage->classification.messageID,
          category]() -> tui::Msg {
    MailTagChangedMsg out = change.run();
    // The server goes first, so a category is not stored for a tag that the server refused.
    if (out.err || category.empty()) return out;
    ClassificationOverrideMsg cls;
    if (!store) {
      cls.Err = Error("no database");
    } else {
      Status st = category == "plugin" ? store->DeleteClassificationOverride(id, "category")
                                       : store->SetClassificationOverride(id, "category", category);
      if (!st) {
        cls.MessageID = id;
        cls.Err = st.error();
      } else {
        cls = readBack(*store, id);
      }
    }
    // The tag is already on the server at this point, so the text tells which half failed.
    if (cls.Err) out.err = Error::Wrap("tag saved on server; local category failed", *cls.Err);
    out.classification = std::move(cls);
    return out;
  };
}

tui::Cmd saveClassificationChoice(Model& m, const std::string& value) {
  auto& c = m.triage->classification;
  c.custom = false;
  // "work" sets "$label2" and is then stored as the category; a "tag:" value passes an empty
  // category and sets just the keyword.
  if (c.field == 3) {
    if (std::string kw = categoryKeyword(value); !kw.empty())
      return saveCategoryTag(m, kw, true, value.starts_with("tag:") ? "" : value);
  }
  const auto& keys = classificationFieldKeys();
  return classificationOverrideCmd(m.db, false, c.messageID, value,
                                   keys[static_cast<size_t>(std::clamp(c.field, 0, 3))]);
}

tui::Cmd handleClassificationKey(Model& m, const tui::KeyMsg& k) {
  auto& c = m.triage->classification;
  const KeyMap& km = m.keys;
  const bool cancel = keyMatches(k, km.Cancel) || keyMatches(k, km.Back);
  if (m.triage->mailTags.busy && !cancel) return {};
  if (c.custom) {
    // Back is not tested here, so a key bound only to it reaches the text input.
    if (keyMatches(k, km.Cancel)) {
      c.custom = false;
      return {};
    }
    if (keyMatches(k, km.Confirm)) {
      // Trimming and lowering come before the check, so " Work " becomes "work" and takes the same
      // path as the listed choice, server tag included. "plugin" and "none" are refused because
      // they have meanings of their own.
      const std::string value = ToLowerASCII(TrimSpace(c.input.Value()));
      if (!db::ValidateClassificationOverride("category", value) || value == "plugin" || value == "none") {
        m.setStatus("invalid custom category", true);
        return {};
      }
      return saveClassificationChoice(m, value);
    }
    (void)c.input.Update(k);  // the input's own command (its blink) is not needed
    return {};
  }
  if (cancel) {
    m.overlay = Overlay::kNone;
    return {};
  }
  // This clears the message's stored overrides only; its tags on the server stay.
  if (k.String() == "r") return classificationOverrideCmd(m.db, true, c.messageID, "", "");
  if (keyMatches(k, km.Up) || keyMatches(k, km.Down)) {
    c.field = std::clamp(c.field + (keyMatches(k, km.Up) ? -1 : 1), 0, 3);
    // Each field has its own choices, so an index from the old field means nothing in the new one.
    recomputeClassificationChoices(m);
    return {};
  }
  if (keyMatches(k, km.Left)) {
    c.choice = std::max(c.choice - 1, 0);
    return {};
  }
  if (keyMatches(k, km.Right)) {
    // The inner max keeps the result at 0 for an empty list, where size - 1 is -1.
    c.choice = std::min(c.choice + 1, std::max(static_cast<int>(c.choices.size()) - 1, 0));
    return {};
  }
  const std::string selected =
      c.choice >= 0 && c.choice < static_cast<int>(c.choices.size()) ? c.choices[static_cast<size_t>(c.choice)] : "";
  // Space toggles the keyword and stores no category, whereas enter only ever adds it. A choice
  // without a keyword is ignored.
  if (keyMatches(k, km.Space) && c.field == 3) {
    const std::string kw = categoryKeyword(selected);
    if (kw.empty()) return {};
    return saveCategoryTag(m, kw, !hasKeyword(m.triage->mailTags.editor.message, kw), "");
  }
  if (keyMatches(k, km.Confirm)) {
    if (c.field == 3 && selected == "custom") {
      c.custom = true;
      c.input = tui::TextInput();
      c.input.placeholder = "short category";
      return c.input.Focus();
    }
    return saveClassificationChoice(m, selected);
  }
  return {};
}

// An error returns before the cache and the overlay are touched, so the user can try again.
tui::Cmd handleClassificationMsg(Model& m, const ClassificationOverrideMsg& msg) {
  if (msg.Err) return m.statusAndClear("classification correction: " + msg.Err->text(), true);
  if (msg.Overrides.empty()) {
    m.plugins->overrides.erase(msg.MessageID);
  } else {
    m.plugins->overrides[msg.MessageID] = msg.Overrides;
  }
  m.overlay = Overlay::kNone;
  m.setStatus("classification correction saved locally", false);
  return tui::Batch(m.clearStatusCmd(), needsYouRefreshCmd(m));
}

std::string renderClassificationOverlay(const Model& m) {
  const auto& c = m.triage->classification;
  const int W = std::clamp(m.width - 4, 1, 58);
  const ManagerChrome chrome = newManagerChrome(W, m.styles.PlainUI, m.styles.Theme);
  const tui::Style body = tui::Style().Background(chrome.baseBg).Foreground(chrome.text);
  // The padding of 2 on each side takes four cells: at the full width of 58 the text gets 54.
  const int cut = std::max(W - 4, 1);
  std::vector<std::string> lines;
  auto add = [&](const std::string& s) { lines.push_back(body.Render(s)); };
  auto join = [&] {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += '\n';
      text += lines[i];
    }
    return body.Padding(1, 2).Width(W).Render(text);
  };
  if (c.custom) {
    add("Custom category");
    add("");
    lines.push_back(inputViewWithCursor(true, c.input));
    add("");
    add("Use lowercase letters, numbers, - or _ (max 12 characters)");
    return renderSoftPanelBox(join(), W, "larkpost", "category", chrome);
  }
  const auto& editorMsg = m.triage->mailTags.editor.message;
  lines.push_back(body.Bold(true).Render("Correct classification"));
  add("");
  const auto& labels = classificationFieldLabels();
  for (int i = 0; i < 4; ++i) add((i == c.field ? "› " : "  ") + labels[static_cast<size_t>(i)]);
  add("");
  lines.push_back(body.Bold(true).Render(labels[static_cast<size_t>(std::clamp(c.field, 0, 3))] + ":"));
  const int n = static_cast<int>(c.choices.size());
  // The window scrolls just far enough to keep the choice on its last row. At height 30 V is 7, so
  // choice 9 gives F = 3 and shows rows 3 to 9.
  const int V = std::max(m.height - 23, 1);
  const int F = std::max(c.choice - V + 1, 0);
  const int end = std::min(F + V, n);
  if (F > 0) add("… more above");
  for (int i = F; i < end; ++i) {
    const std::string& v = c.choices[static_cast<size_t>(i)];
    std::string line = i == c.choice ? "● " : "  ";
    if (c.field == 3) {
      // The mark follows the flags of the editor's copy of the message, not the highlighted
      // choice, so it changes only when that copy is refreshed.
      if (std::string kw = categoryKeyword(v); !kw.empty()) line += hasKeyword(editorMsg, kw) ? "[x] " : "[ ] ";
    }
    add(truncate(line + displayChoice(c, v), cut));
  }
  if (end < n) add("… more below");
  if (auto saved = mailTagsForMessage(m, editorMsg); !saved.empty()) {
    std::string names;
    for (const auto& t : saved) names += (names.empty() ? "" : ", ") + t.category;
    add(truncate("Saved tags: " + names, cut));
  }
  if (c.field == 3) add("[x] saved on server; space toggles selected tag");
  if (m.triage->mailTags.busy) add("Saving tag to server…");
  if (const auto& err = m.triage->mailTags.editor.error; !err.empty()) add(truncate(err, cut));
  add("");
  add("↑↓ field  ←→ choice  enter save  r reset all  esc cancel");
  return renderSoftPanelBox(join(), W, "larkpost", "correct classification", chrome);
}

}  // namespace lp::ui
