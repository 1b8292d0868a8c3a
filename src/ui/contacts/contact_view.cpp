// Drawing the contact manager: list, form, confirmation, seen-mail picker
// and directory browser, all on the overlay palette's base background.
#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/strings.h"
#include "ui/contacts/contact_manager.h"
#include "ui/model/model.h"
#include "ui/model/wiring.h"
#include "ui/panels/form_render.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/overlays.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/theme/styles.h"

namespace lp::ui {

namespace {

tui::Style onBase(const ManagerChrome& chrome, std::string_view fg) {
  return tui::Style().Background(chrome.baseBg).Foreground(std::string(fg));
}

// A full-width line: `margin` blanks each side of the text.
std::string marginLine(std::string_view text, int width, int margin, std::string_view fg,
                       const ManagerChrome& chrome) {
  const tui::Style st = onBase(chrome, fg);
  std::string pad(static_cast<size_t>(margin), ' ');
  // At width 40 with a margin of 2 the text gets 36 cells. Padding it to the full inner width
  // carries the background to the line's end.
  int inner = std::max(1, width - 2 * margin);
  return st.Render(pad) + st.Render(padRight(truncate(text, inner), inner)) + st.Render(pad);
}

std::string blankLine(int width, const ManagerChrome& chrome) {
  // A negative width must become 0 before the cast, or size_t would turn it into a huge length.
  return onBase(chrome, chrome.text).Render(std::string(static_cast<size_t>(std::max(width, 0)), ' '));
}

// No line break follows the last line, so a block of three lines holds two breaks and blocks can
// be joined again by the same function.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// This is one less than the number of lines. Callers subtract it from the height as the extra
// lines a block takes beyond its first.
int lineBreaks(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// The shown part of `lines`, centred on `selected`, as a block of room lines.
std::string window(const std::vector<std::string>& lines, int room, int selected, int width,
                   const ManagerChrome& chrome) {
  // scrollStart keeps start within the lines, and end is cut at their number, so both iterators
  // stay valid. Ten rows with room for 4 and row 9 selected give 6 to 10.
  int start = scrollStart(static_cast<int>(lines.size()), room, selected);
  int end = std::min(static_cast<int>(lines.size()), start + room);
  std::vector<std::string> shown(lines.begin() + start, lines.begin() + end);
  // The block is only as tall as the lines it shows, so a short list isn't padded out to the full
  // room.
  return clampView(joinLines(shown), width, std::min(room, std::max(1, end - start)), chrome.baseBg);
}

// Body, status line (when any) and hints, stacked.
std::string stack(std::string body, const ContactManager& cm, int width, const std::vector<std::string>& hints,
                  const ManagerChrome& chrome, bool withStatus = true) {
  std::vector<std::string> parts{std::move(body)};
  if (withStatus) {
    // An empty status adds no part, so no blank line appears between the body and the hints.
    if (std::string s = contactStatusLine(cm, width, chrome); !s.empty()) parts.push_back(std::move(s));
  }
  parts.push_back(renderSoftHints(width, hints, chrome));
  return joinLines(parts);
}

std::string markGlyph(bool marked, const ManagerChrome& chrome) {
  // The unmarked case is two blanks, matching the glyph and its blank, so labels line up whether
  // marked or not.
  if (!marked) return "  ";
  return chrome.plainUI ? "* " : "✓ ";
}

// The parts are put together here rather than through stack, because the list has two rows of
// hints and stack takes one.
std::string viewList(const ContactManager& cm, int width, int height, const ManagerChrome& chrome) {
  std::string body;
  if (cm.contacts.empty()) {
    body = marginLine("No contacts.", width, 2, chrome.muted, chrome);
  } else {
    std::vector<std::string> rows;
    rows.reserve(cm.contacts.size());
    for (size_t i = 0; i < cm.contacts.size(); ++i) {
      const auto& c = cm.contacts[i];
      // A contact without a display name shows its bare address, with no empty name or angle
      // brackets.
      std::string label = c.DisplayName.empty() ? c.Addr : fmt::format("{}  <{}>", c.DisplayName, c.Addr);
      rows.push_back(contactRow(outsideText(label), cm.marked.contains(c.ID), static_cast<int>(i) == cm.cursor,
                                width, chrome));
    }
    // The rows get the height less 4, but at least one, so the row under the cursor shows even in
    // a very low panel.
    body = window(rows, std::max(1, height - 4), cm.cursor, width, chrome);
  }
  std::vector<std::string> parts{std::move(body)};
  if (std::string s = contactStatusLine(cm, width, chrome); !s.empty()) parts.push_back(std::move(s));
  parts.push_back(renderSoftHints(
      width, {"space", "select", "c", "compose", "n", "new", "f", "from mail", "i", "import", "x", "export"}, chrome));
  parts.push_back(renderSoftHints(width, {"e", "edit", "d", "delete", "esc", "close"}, chrome));
  return joinLines(parts);
}

std::string viewForm(const ContactManager& cm, int width, int height, const ManagerChrome& chrome) {
  static constexpr const char* kLabels[cfCount] = {"Name", "Email", "Phone", "Org", "Title", "Note"};
  // At width 60 the labels get 12 cells and the control 60 - 12 - 2 = 46, of which the text input
  // takes 42. The label column stays between 8 and 14 at other widths.
  int labelCol = std::clamp(width / 5, 8, 14);
  int c = std::max(1, width - labelCol - 2);
  std::vector<std::string> lines;
  for (int i = 0; i < cfCount; ++i) {
    if (i > 0) lines.push_back(blankLine(width, chrome));
    bool focused = i == cm.formFocus;
    std::string control =
        renderInsetControl(renderTextInput(std::max(1, c - 4), focused, false, cm.inputs[i], chrome), c, 2, chrome);
    lines.push_back(renderSoftRow(kLabels[i], focused, control, width, labelCol, chrome));
  }
  // Blank lines sit between the fields, so field i is at index 2 * i: Note, field 5, is entry 10
  // of 0 to 10. Without the doubling a low panel would scroll to the wrong field.
  std::string body = window(lines, std::max(1, height - 5), 2 * cm.formFocus, width, chrome);
  return stack(std::move(body), cm, width, {"enter", "save", "tab", "next field", "esc", "cancel"}, chrome);
}

std::string viewConfirmDelete(const ContactManager& cm, int width, const ManagerChrome& chrome) {
  // deleteTargets takes its contacts from the same function, so the question names what "y" will
  // delete. A single marked contact is named even when the cursor stands on another.
  auto targets = targetContacts(cm);
  std::string q;
  if (targets.size() > 1) q = fmt::format("Delete {} selected contacts?", targets.size());
  else if (targets.size() == 1) q = "Delete " + Quote(targets[0].Addr) + " from your contacts?";
  else q = "Delete this contact?";
  std::string body = joinLines({blankLine(width, chrome), marginLine(q, width, 2, chrome.text, chrome),
                                blankLine(width, chrome)});
  // The last argument leaves out the status line, so a message such as "2 selected" does not show
  // under the question.
  return stack(std::move(body), cm, width, {"y", "delete", "esc", "cancel"}, chrome, false);
}

}  // namespace

std::string contactStatusLine(const ContactManager& cm, int width, const ManagerChrome& chrome) {
  // stack and viewList test for this empty string to leave the line out.
  if (cm.statusMsg.empty()) return "";
  return marginLine(outsideText(cm.statusMsg), width, 1, cm.isErr ? chrome.errorFg : chrome.successFg, chrome);
}

std::string contactRow(std::string_view label, bool marked, bool selected, int width, const ManagerChrome& chrome) {
  int inner = std::max(1, width - 2);
  // One cell of inner goes to the leading blank, so mark and label together are cut to inner - 1.
  // At width 30 that is 27 cells.
  std::string text = " " + truncate(markGlyph(marked, chrome) + std::string(label), std::max(1, inner - 1));
  return softRail(selected, chrome.baseBg, chrome) +
         padStyled(onBase(chrome, chrome.text).Render(text), inner, chrome.baseBg);
}

std::string viewPicker(const ContactManager& cm, int width, int height, const Styles& styles) {
  ManagerChrome chrome = newManagerChrome(width, styles.PlainUI, styles.Theme);
  // The styles are set on a copy, since the manager is const here and drawing must not change it.
  tui::TextInput in = cm.filter;
  const tui::Style field = tui::Style().Background(chrome.fieldBg);
  in.promptStyle = field.Foreground(chrome.accent);
  in.textStyle = field.Foreground(chrome.text);
  in.placeholderStyle = field.Foreground(chrome.muted);
  // The box leaves one blank outside on each side, and box - 2 leaves one more inside. At width 50
  // the box is 48 cells and the input 46.
  int box = std::max(8, width - 2);
  std::string inputView = truncateStyled(inputViewWithCursor(true, in), box - 2, chrome.fieldBg);
  const tui::Style boxStyle = field.Foreground(chrome.text);
  std::string filterBox = onBase(chrome, chrome.text).Render(" ") +
                          boxStyle.Render(" " + padStyled(inputView, box - 2, chrome.fieldBg) + " ") +
                          onBase(chrome, chrome.text).Render(" ");

  auto shown = filteredSeen(cm);
  std::string list;
  if (shown.empty()) {
    list = marginLine("No matching addresses.", width, 1, chrome.muted, chrome);
  } else {
    std::vector<std::string> rows;
    for (size_t i = 0; i < shown.size(); ++i) {
      const auto& c = shown[i];
      // pickMarked holds positions in `seen`, while i counts the filtered rows, so i can't be
      // looked up directly. The address leads back to the position: if the filter leaves only the
      // entry at position 7, row 0 must test mark 7.
      auto at = std::find_if(cm.seen.begin(), cm.seen.end(), [&](const db::Contact& s) { return s.Addr == c.Addr; });
      bool marked = at != cm.seen.end() && cm.pickMarked.contains(static_cast<int>(at - cm.seen.begin()));
      std::string label = c.DisplayName.empty() ? c.Addr : fmt::format("{}  <{}>", c.DisplayName, c.Addr);
      rows.push_back(contactRow(outsideText(label), marked, static_cast<int>(i) == cm.pickCursor, width, chrome));
    }
    // pickCursor, unlike the marks, counts filtered rows, so it can select in `rows` as it is.
    list = window(rows, std::max(1, height - lineBreaks(filterBox) - 6), cm.pickCursor, width, chrome);
  }
  return stack(joinLines({filterBox, list}), cm, width, {"space", "select", "enter", "add", "esc", "cancel"}, chrome);
}

std::string viewFilePicker(const ContactManager& cm, int width, int height, const Styles& styles) {
  ManagerChrome chrome = newManagerChrome(width, styles.PlainUI, styles.Theme);
  const auto& fp = cm.files;
  std::string path = marginLine(clampView(outsideText(fp.currentDir), std::max(1, width - 4), 1, chrome.baseBg),
                                width, 2, chrome.muted, chrome);
  int room = std::max(1, height - lineBreaks(path) - 5);
  // The listing scrolls only once the cursor passes the bottom, not around the middle as window
  // does. With room for 10 and the cursor at 12, it starts at 3 and the cursor sits on the last
  // row.
  int first = fp.cursor < room ? 0 : fp.cursor - room + 1;
  int inner = std::max(1, width - 2);
  std::vector<std::string> lines{path};
  for (int i = first; i < static_cast<int>(fp.entries.size()) && i < first + room; ++i) {
    const FileEntry& e = fp.entries[i];
    bool sel = i == fp.cursor;
    std::string label;
    std::string fg = chrome.text;
    // The type is tested along with the name, so a directory that happens to have this name is
    // still drawn as a directory.
    if (e.name == kSelectThisFolder && !e.isDir) {
      label = e.name;
      // A selected row keeps the plain text colour; the special colours are for the other rows.
      if (!sel) fg = chrome.successFg;
    } else if (e.isDir) {
      label = e.name == ".." ? "📁 ../" : "📁 " + outsideText(e.name);
      if (!sel) fg = chrome.accent;
    } else {
      label = "📄 " + outsideText(e.name);
    }
    lines.push_back(softRail(sel, chrome.baseBg, chrome) +
                    padStyled(onBase(chrome, fg).Render(" " + truncate(label, std::max(1, inner - 1))), inner,
                              chrome.baseBg));
  }
  while (static_cast<int>(lines.size()) < room + 1) lines.push_back(blankLine(width, chrome));
  // The lines were filled up to room plus the path, so the hints stay in place when a folder has
  // few entries.
  return stack(joinLines(lines), cm, width,
               {"enter", cm.importing ? "open/import" : "open/export", "←", "parent", "esc", "cancel"}, chrome);
}

std::string View(const ContactManager& cm, int width, int height, const Styles& styles) {
  ManagerChrome chrome = newManagerChrome(width, styles.PlainUI, styles.Theme);
  // The picker and the directory browser get styles instead of chrome because they build their
  // own. A mode without a case is drawn as the list, just as Update handles it as the list.
  switch (cm.mode) {
    case cmModeAdd:
    case cmModeEdit: return viewForm(cm, width, height, chrome);
    case cmModeConfirmDelete: return viewConfirmDelete(cm, width, chrome);
    case cmModePicker: return viewPicker(cm, width, height, styles);
    case cmModeFilePicker: return viewFilePicker(cm, width, height, styles);
    default: return viewList(cm, width, height, chrome);
  }
}

void addContactOverlay(ClientWiring& wiring) {
  // The lambda captures nothing and reads the manager from the model it is given, so each drawing
  // shows the current state.
  wiring.bodies.contactManager = [](const Model& m, int w, int h, const Styles& styles) {
    return View(m.contactManager, w, h, styles);
  };
}

}  // namespace lp::ui
