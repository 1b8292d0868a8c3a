/*
 * Runs the templates panel on top of a compose session: choosing, editing, creating and inserting
 * templates. The list, the chosen index, the two mode flags and the editor all live in
 * ComposeModel. updateTemplates hands a key to the edit mode first, then to the naming mode, and
 * only then treats it as a list key. One editor serves both preview and editing, so code that
 * changes the list, the index or the edit flag calls syncTemplatePreview afterwards to refill it.
 * Saving and creating write the file first and then read the list back from disk.
 */
#include "ui/compose/templates_panel.h"

#include <fmt/format.h>

#include <regex>
#include <set>

#include "base/utf8.h"
#include "config/config.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/templates.h"
#include "ui/model/keymap.h"
#include "ui/panels/form_render.h"
#include "ui/panels/text.h"

namespace lp::ui {

namespace {

std::string templatesDirOrEmpty() {
  auto dir = config::TemplatesDir();
  return dir ? *dir : std::string();
}

// Null only when the list is empty, as the index is clamped. The pointer goes into tmplList and
// dies when the list is reloaded, so copy what is needed after that.
const mailtemplate::Template* selected(const ComposeModel& c) {
  if (c.tmplList.empty()) return nullptr;
  return &c.tmplList[static_cast<size_t>(std::clamp(c.tmplIdx, 0, static_cast<int>(c.tmplList.size()) - 1))];
}

// Case is ignored because "Thanks.md" and "thanks.md" are one file on file systems that ignore
// case.
bool sameName(std::string_view a, std::string_view b) { return ToLowerUnicode(a) == ToLowerUnicode(b); }

mailtemplate::Values fillValues(const ComposeModel& c) {
  return mailtemplate::Vars(c.toInput.Value(), c.selectedAccount().Name, std::chrono::system_clock::now());
}

void step(ComposeModel& c, int dir) {
  const int n = static_cast<int>(c.tmplList.size());
  if (n == 0) return;
  // In C++ the inner % can be negative; adding n and taking % again brings it into range. With
  // four templates, a step of -1 from 0 gives -1, then 3.
  c.tmplIdx = ((c.tmplIdx + dir) % n + n) % n;
  syncTemplatePreview(c);
}

tui::Cmd editKey(ComposeModel& c, const tui::KeyMsg& k, const KeyMap& km) {
  const bool save = keyMatches(k, km.Save);
  // During a search in the editor, esc belongs to the search and must not discard the edit. Only
  // the save key gets past it.
  if (c.tmplEd.ed.SearchActive() && !save) return c.tmplEd.Update(k);
  if (save) {
    saveTemplate(c);
    return {};
  }
  if (keyMatches(k, km.Cancel)) {
    const std::string mode = c.tmplEd.Mode();
    if (mode == "INSERT" || mode == "VISUAL") return c.tmplEd.Update(k);
    // Cleared before the sync, which picks the preview or the file form by this flag. The sync
    // then overwrites the edited text with the template as last loaded.
    c.tmplEditing = false;
    syncTemplatePreview(c);
    c.setStatus("edit discarded", false);
    return {};
  }
  return c.tmplEd.Update(k);
}

tui::Cmd nameKey(ComposeModel& c, const tui::KeyMsg& k, const KeyMap& km) {
  if (keyMatches(k, km.Cancel)) {
    c.tmplNaming = false;
    c.tmplName.Blur();
    return {};
  }
  if (keyMatches(k, km.Confirm) || keyMatches(k, km.Enter)) {
    // A refused name leaves tmplNaming set, so the typed text stays in the field to be corrected.
    createTemplate(c);
    return {};
  }
  return c.tmplName.Update(k);
}

// The template's body in one line of words, cut to `limit` characters.
std::string bodyPreview(const std::string& body, int limit) {
  // Whitespace is only remembered in `gap` and written as one space before the next word, so none
  // is left at either end: " Hi,\n\n there " becomes "Hi, there".
  std::string words;
  bool gap = false;
  for (size_t i = 0; i < body.size();) {
    const auto [cp, len] = DecodeRune(std::string_view(body).substr(i));
    const size_t n = std::max<size_t>(len, 1);
    if (IsSpaceRune(cp)) {
      gap = true;
    } else {
      if (gap && !words.empty()) words += ' ';
      gap = false;
      words.append(body, i, n);
    }
    i += n;
  }
  if (static_cast<int>(RuneCount(words)) <= limit) return words;
  std::string out;
  int n = 0;
  // Stops one character short of the limit to leave room for the ellipsis: a limit of 10 gives
  // nine characters and the ellipsis.
  for (size_t i = 0; i < words.size() && n < limit - 1; ++n) {
    const size_t len = std::max<size_t>(DecodeRune(std::string_view(words).substr(i)).second, 1);
    out.append(words, i, len);
    i += len;
  }
  return out + "\u2026";
}

}  // namespace

tui::Cmd openTemplates(ComposeModel& c) {
  c.tmplList = mailtemplate::Load(templatesDirOrEmpty());
  c.tmplIdx = 0;
  c.tmplOpen = true;
  c.tmplEditing = false;
  c.tmplNaming = false;
  c.tmplName = newComposeInput("name for the new template");
  c.tmplEd = newEditorArea();
  syncTemplatePreview(c);
  return {};
}

// Replaces whatever the editor holds, so a call in the middle of an edit drops the unsaved text.
// While editing it loads the file form, because saveTemplate writes the editor's text back as it
// stands.
void syncTemplatePreview(ComposeModel& c) {
  c.tmplEd.SetSize(c.bodyInput.w, c.bodyInput.h);
  const mailtemplate::Template* t = selected(c);
  if (!t) return;
  c.tmplEd.SetValue(c.tmplEditing ? templateFileText(*t) : templatePreviewText(*t));
  if (c.tmplEditing) {
    c.tmplEd.Focus();
  } else {
    c.tmplEd.Blur();
  }
}

void reloadTemplates(ComposeModel& c, const std::string& name) {
  c.tmplList = mailtemplate::Load(templatesDirOrEmpty());
  // The first template stays chosen when no name matches. If several names differ only in case,
  // the last one wins.
  c.tmplIdx = 0;
  for (size_t i = 0; i < c.tmplList.size(); ++i)
    if (sameName(c.tmplList[i].Name, name)) c.tmplIdx = static_cast<int>(i);
  syncTemplatePreview(c);
}

tui::Cmd updateTemplates(ComposeModel& c, const tui::KeyMsg& k, const KeyMap& km) {
  if (c.tmplEditing) return editKey(c, k, km);
  if (c.tmplNaming) return nameKey(c, k, km);
  const auto is = [&](const tui::Binding& b) { return keyMatches(k, b); };
  const std::string name = k.String();
  if (is(km.Cancel)) {
    c.tmplOpen = false;
    return {};
  }
  if (is(km.Left) || is(km.Up)) {
    step(c, -1);
    return {};
  }
  if (is(km.Right) || is(km.Down) || is(km.Tab)) {
    step(c, +1);
    return {};
  }
  if (name == "e") {
    if (!selected(c)) return {};
    c.tmplEditing = true;
    syncTemplatePreview(c);
    return {};
  }
  if (name == "n") {
    c.tmplNaming = true;
    c.tmplName.SetValue("");
    // Clears an earlier error, which the panel would otherwise go on showing in place of the tags.
    c.setStatus("", false);
    return c.tmplName.Focus();
  }
  if (is(km.Confirm) || is(km.Enter)) {
    if (const mailtemplate::Template* t = selected(c)) {
      const mailtemplate::Template copy = *t;
      insertTemplate(c, copy.Name, copy.Subject, copy.Body);
    }
    c.tmplOpen = false;
    return {};
  }
  return {};
}

void saveTemplate(ComposeModel& c) {
  const mailtemplate::Template* t = selected(c);
  if (!t) return;
  // Copied because reloadTemplates replaces the list that `t` points into.
  const std::string name = t->Name;
  if (auto st = writeTemplate(templateFileFor(*t), c.tmplEd.Value()); !st) {
    c.setStatus("couldn't save template: " + st.error().text(), true);
    return;
  }
  // Reset only after the write succeeded, so a failed save keeps the edit open with its text. It
  // has to precede the reload, whose sync would otherwise load the file form again.
  c.tmplEditing = false;
  reloadTemplates(c, name);
  c.setStatus("saved template: " + name, false);
}

void createTemplate(ComposeModel& c) {
  auto name = cleanTemplateName(c.tmplName.Value());
  if (!name) {
    c.setStatus(name.error().text(), true);
    return;
  }
  // writeTemplate replaces a file that is already there, so a name in use is refused here.
  for (const auto& t : c.tmplList) {
    if (sameName(t.Name, *name)) {
      c.setStatus("\"" + t.Name + "\" already exists; esc, then e to edit it", true);
      return;
    }
  }
  // Keeps the user's own text only: the quote is split off and signature marker lines are removed.
  // A reply with nothing but those counts as empty.
  const std::string own = TrimSpace(stripSignatureMarker(splitReplyAndQuote(c.bodyInput.Value()).first));
  if (own.empty()) {
    c.setStatus("nothing to save: write your message first", true);
    return;
  }
  mailtemplate::Template t;
  t.Name = *name;
  t.Subject = TrimSpace(c.subjectInput.Value());
  t.Body = own + "\n";
  if (auto st = writeTemplate(*name + ".md", templateFileText(t)); !st) {
    c.setStatus("couldn't save template: " + st.error().text(), true);
    return;
  }
  c.tmplNaming = false;
  c.tmplName.Blur();
  reloadTemplates(c, *name);
  c.setStatus("saved new template: " + *name, false);
}

void insertTemplate(ComposeModel& c, const std::string& name, const std::string& subject, const std::string& body) {
  const auto values = fillValues(c);
  std::string filled = mailtemplate::Fill(body, values);
  // The message has its signature marker already, so the template's own is dropped to avoid a
  // second one. A message without a marker takes the template's.
  if (c.bodyInput.Value().find(kSignatureMarker) != std::string::npos) filled = stripSignatureMarker(filled);
  c.bodyInput.InsertText(filled);
  // A subject already typed is kept; the template's fills only a blank one.
  if (TrimSpace(c.subjectInput.Value()).empty() && !subject.empty())
    c.subjectInput.SetValue(mailtemplate::Fill(subject, values));
  c.dirty = true;
  c.setStatus("inserted template: " + name, false);
}

std::string templatesPanel(const ComposeModel& c, int w, const ManagerChrome& ch) {
  const tui::Style on = tui::Style().Background(ch.baseBg);
  const tui::Style muted = on.Foreground(ch.muted);
  const tui::Style text = on.Foreground(ch.text);
  const mailtemplate::Template* t = selected(c);
  std::string first;
  if (c.tmplNaming) {
    first = muted.Render("  new template name: ") + renderTextInput(std::max(w - 26, 10), true, false, c.tmplName, ch);
  } else if (t) {
    const int limit = std::max(w - static_cast<int>(t->Name.size()) - 24, 10);
    first = muted.Render(fmt::format("  template {}/{}  ", c.tmplIdx + 1, c.tmplList.size())) +
            on.Foreground(ch.accent).Bold(true).Render(t->Name) + muted.Render("  " + bodyPreview(t->Body, limit));
  }
  std::string tags;
  if (t) {
    const auto values = fillValues(c);
    static const std::regex tag(R"(\{[a-z_]+\})");
    // The file form is searched so that tags in the subject are found as well as those in the
    // body.
    const std::string form = templateFileText(*t);
    std::set<std::string> seen;
    for (auto it = std::sregex_iterator(form.begin(), form.end(), tag); it != std::sregex_iterator(); ++it) {
      const std::string whole = it->str();
      const std::string key = whole.substr(1, whole.size() - 2);
      auto v = values.find(key);
      // Words in braces that have no value are passed over, and `seen` lists a repeated tag once.
      // The key is the match without its braces: "{abc}" gives "abc".
      if (v == values.end() || !seen.insert(key).second) continue;
      tags += (tags.empty() ? "" : "  ") + whole + "=" + v->second;
    }
  }
  // The panel covers compose's status line: an error of the panel's own
  // (a name refused, a save that failed) takes the tag line's place.
  const std::string tagLine =
      c.isErr && !c.statusMsg.empty()
          ? on.Foreground(ch.errorFg).Render("  " + truncate(outsideText(c.statusMsg), std::max(w - 2, 1)))
          : muted.Render(tags.empty() ? "  no {tags} in this template" : "  tags: " + tags);
  std::vector<std::pair<const char*, const char*>> pairs;
  if (c.tmplEditing) {
    pairs = {{"ctrl+s", "save"}, {"esc", "cancel edit"}};
  } else if (c.tmplNaming) {
    pairs = {{"enter", "save"}, {"esc", "back"}};
  } else {
    pairs = {{"enter", "insert"}, {"e", "edit"}, {"n", "new from message"}, {"\u2190\u2192", "choose"}, {"esc", "close"}};
  }
  std::string hint = on.Render("  ");
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) hint += on.Render("   ");
    hint += text.Render(pairs[i].first) + on.Render(" ") + muted.Render(pairs[i].second);
  }
  if (auto dir = config::TemplatesDir()) hint += muted.Render("   files in " + *dir);
  return padStyled(first, w, ch.baseBg) + "\n" + padStyled(tagLine, w, ch.baseBg) + "\n" + padStyled(hint, w, ch.baseBg);
}

}  // namespace lp::ui
