// Drawing of the plugin overlays: the list (23), the run picker (24), the
// result (25) and the message annotations (26) as framed soft panels with
// a scrolled body and a key-hint footer; the confirmation (27) and the
// plugin settings (28) draw their own frames. Every text a plugin supplied
// passes through the plugin sanitiser first.
#include <algorithm>

#include "richmail/text.h"
#include "tui/style/text.h"
#include "ui/model/model.h"
#include "ui/panels/form_render.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "base/strings.h"
#include "ui/plugins/plugin_grants.h"
#include "plugin/pgp_choice.h"
#include "ui/reader/pgp_reader.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/plugins/sanitize.h"

namespace lp::ui {

namespace {

// The styles share the base background of the chrome, so differently coloured pieces can stand
// side by side on one line without a break in the panel's ground.
struct Look {
  ManagerChrome chrome;
  tui::Style accent, alert, warn, text, muted;
};

Look lookFor(const Model& m, int w) {
  Look l;
  l.chrome = newManagerChrome(w, m.styles.PlainUI, m.styles.Theme);
  auto on = [&](const std::string& fg) { return tui::Style().Foreground(fg).Background(l.chrome.baseBg); };
  l.accent = on(l.chrome.accent);
  l.alert = on(l.chrome.errorFg);
  l.warn = on(m.styles.Theme.WarningColor().String());
  l.text = on(l.chrome.text);
  l.muted = on(l.chrome.muted);
  return l;
}

std::vector<std::string> wrapLines(std::string_view s, int width) {
  return richmail::splitLinesOwned(tui::Wrap(s, std::max(width, 1)));
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string blankLine(const Look& l, int w) { return padStyled("", w, l.chrome.baseBg); }

// The hint pairs that fit one footer line of the given width: the closing
// pair (the last) always stays; the pairs just before it go first.
std::vector<std::string> fitHints(std::vector<std::string> pairs, int width) {
  // Counts a base of 2 columns, then key, space and label for each pair, with 3 columns between
  // pairs. "enter done" and "esc close" need 2 + 10 + 3 + 9 = 24 columns; at width 23 the loop
  // below drops "enter done" and keeps "esc close". Pairs are erased as two strings at a time, so
  // keys and labels stay matched.
  auto needed = [](const std::vector<std::string>& p) {
    int w = 2;
    for (size_t i = 0; i + 1 < p.size(); i += 2) w += (i ? 3 : 0) + tui::Width(p[i]) + 1 + tui::Width(p[i + 1]);
    return w;
  };
  while (pairs.size() > 2 && needed(pairs) > width) pairs.erase(pairs.end() - 4, pairs.end() - 2);
  return pairs;
}

// Outside plain mode the installed and failed glyphs are the same dot and differ just by the
// colour the caller renders them in; plain mode therefore spells the state out.
const char* installedGlyph(bool plain) { return plain ? "OK" : "●"; }
const char* failedGlyph(bool plain) { return plain ? "ERR" : "●"; }
const char* removedGlyph(bool plain) { return plain ? "..." : "◔"; }

}  // namespace

// Builds one blank line, the visible window of `lines`, and the footer, so the height is
// pluginScrollHeight(h) + 2 however short the content is. Callers wrap their lines to w - 4, which
// leaves room for the two columns of padding on either side.
std::string renderPluginScroll(const Model& m, const std::vector<std::string>& lines, int w, int h,
                               const std::vector<std::string>& hints) {
  Look l = lookFor(m, w);
  int visible = pluginScrollHeight(h);
  int maxFirst = std::max(static_cast<int>(lines.size()) - visible, 0);
  int first = std::clamp(m.plugins->scroll, 0, maxFirst);
  std::vector<std::string> out{blankLine(l, w)};
  for (int i = first; i < static_cast<int>(lines.size()) && i < first + visible; ++i) {
    std::string pad = tui::Style().Background(l.chrome.baseBg).Render("  ");
    out.push_back(padStyled(pad + lines[static_cast<size_t>(i)] + pad, w, l.chrome.baseBg));
  }
  while (static_cast<int>(out.size()) < visible + 1) out.push_back(blankLine(l, w));
  // The footer comes after the blank filling, which holds it at the same height when the content
  // is short.
  out.push_back(renderSoftHints(w, fitHints(hints, w), l.chrome));
  return joinLines(out);
}

// Three header lines, up to h - 5 plugin rows, filling up to h - 1 lines, then the footer. For h =
// 15 that is 3 + 10 rows, one blank line and the hints, 15 in all.
std::string renderPluginPicker(const Model& m, int w, int h) {
  const auto& pl = *m.plugins;
  Look l = lookFor(m, w);
  std::string pad = tui::Style().Background(l.chrome.baseBg).Render("  ");
  auto header = [&](const std::string& text) {
    return padStyled(pad + l.muted.Render(truncate(text, std::max(w - 4, 1))) + pad, w, l.chrome.baseBg);
  };
  std::vector<std::string> out{header(pickerTargetLine(m)),
                               header("sends sender, recipients, subject, date, flags; never the body"),
                               header("")};
  int inner = std::max(w - 2, 1);
  int rows = std::max(h - 5, 1);
  int n = static_cast<int>(pl.picker.size());
  // Keeps the cursor row in the window without a stored scroll position. With 10 rows, cursor 4
  // gives first = 0, and cursor 12 gives first = 3, which puts the cursor on the bottom row.
  int first = std::max(pl.pickerCursor - rows + 1, 0);
  int last = std::min(first + rows, n);
  // Measured over the whole picker, not just the visible rows, so the description column does not
  // shift while scrolling. The limit of half the row, or 8 columns if that is more, keeps a long
  // name from taking the space of the descriptions.
  int nameWidth = 0;
  for (const auto& p : pl.picker) nameWidth = std::max(nameWidth, tui::Width(sanitizePluginLine(p.Manifest.Name)));
  nameWidth = std::min(nameWidth, std::max(inner / 2, 8));
  for (int i = first; i < last; ++i) {
    const auto& p = pl.picker[static_cast<size_t>(i)];
    std::string row = l.text.Render(" " + padRight(truncate(sanitizePluginLine(p.Manifest.Name), nameWidth), nameWidth));
    std::string desc = sanitizePluginLine(p.Manifest.Description);
    // The 3 columns taken off are the space before the name and the two spaces before the
    // description.
    if (!desc.empty()) row += l.muted.Render("  " + truncate(desc, std::max(inner - nameWidth - 3, 1)));
    out.push_back(softRail(i == pl.pickerCursor, l.chrome.baseBg, l.chrome) + padStyled(row, inner, l.chrome.baseBg));
  }
  while (static_cast<int>(out.size()) < h - 1) out.push_back(blankLine(l, w));
  out.push_back(renderSoftHints(w, {"enter", "run", "↑↓", "choose", "esc", "cancel"}, l.chrome));
  return joinLines(out);
}

// Returns the lines and, for each selectable entry, the index of its first line. The second list
// runs parallel to pluginListEntries and so to listCursor; the directory error and the plugins
// that failed to load add no index, because the cursor cannot stand on them.
std::pair<std::vector<std::string>, std::vector<int>> pluginListLines(const Model& m, int width) {
  const auto& pl = *m.plugins;
  const bool plain = m.styles.PlainUI;
  Look l = lookFor(m, std::max(width, 1));
  const int textWidth = std::max(width - 2, 1);
  const int detailWidth = std::max(textWidth - 2, 1);
  const std::string blankRail = softRail(false, l.chrome.baseBg, l.chrome);
  std::vector<std::string> lines;
  std::vector<int> firsts;
  // Wraps one text and puts the given rail on its first piece only, so a long name does not show
  // several cursor marks. Indented text is wrapped 2 columns narrower and then pushed in by 2: at
  // width 40 plain pieces get 38 columns and indented ones 36 + 2.
  auto add = [&](const std::string& text, bool indented, const std::string* rail, const tui::Style& style) {
    auto pieces = wrapLines(text, indented ? detailWidth : textWidth);
    for (size_t i = 0; i < pieces.size(); ++i) {
      std::string r = (i == 0 && rail) ? *rail : blankRail;
      lines.push_back(r + style.Render(indented ? "  " + pieces[i] : pieces[i]));
    }
  };
  auto blank = [&]() { lines.emplace_back(); };

  if (pl.discoveryErr) {
    add(std::string(failedGlyph(plain)) + " plugins directory", false, nullptr, l.alert);
    add(displayPluginError(pl.dir, *pl.discoveryErr), true, nullptr, l.muted);
    blank();
  }
  auto entries = pluginListEntries(m);
  std::vector<plugin::Plugin> installed = pl.manager ? pl.manager->Plugins() : std::vector<plugin::Plugin>{};
  size_t i = 0;
  // Pairs installed[i] with entries[i] by position, so pluginListEntries has to list the installed
  // plugins first and in the manager's order. If that order changes, names and tag counts would
  // belong to different plugins.
  for (; i < installed.size() && i < entries.size(); ++i) {
    const auto& p = installed[i];
    firsts.push_back(static_cast<int>(lines.size()));
    std::string rail = softRail(static_cast<int>(i) == pl.listCursor, l.chrome.baseBg, l.chrome);
    add(std::string(installedGlyph(plain)) + " " + sanitizePluginLine(p.Manifest.Name), false, &rail, l.accent);
    // Where it lives and who it says it is: the name is the plugin's own.
    if (std::string place = plugin::PluginPlace(p); !place.empty()) {
      // The place starts a line of its own here, hence the capital. The test for an empty string
      // has to come first, as there would be no character to overwrite.
      place[0] = 'F';
      add(place, true, nullptr, l.muted);
    }
    if (auto d = sanitizePluginLine(p.Manifest.Description); !d.empty()) add(d, true, nullptr, l.text);
    if (auto v = sanitizePluginLine(p.Manifest.Version); !v.empty()) add("Version " + v, true, nullptr, l.muted);
    add("Permissions", true, nullptr, l.muted);
    for (const auto& c : permissionChecklist(plain, p.Manifest.Permissions)) add("  " + c, true, nullptr, l.muted);
    if (pgpOffered(m, p)) {
      add("Could do PGP for your mail: press p to choose it", true, nullptr, l.muted);
    } else if (pgpChosen(m, p.Manifest.ID)) {
      add("Does PGP for your mail", true, nullptr, l.muted);
    }
    // The `unaccepted` set was filled by applyPluginGrants when the registry was installed. It
    // decides the wording alone: a plugin in the set is described as waiting for acceptance, any
    // other with pending permissions as asking for more than was accepted.
    if (auto more = pluginPendingPermissions(p); !more.empty()) {
      const std::string asks = "(" + Join(more, ", ") + "). Press g to accept.";
      add(pl.unaccepted.contains(p.Manifest.ID) ? "Not run until you accept what it asks for " + asks
                                                : "Not run: it now asks for more than you accepted " + asks,
          true, nullptr, l.warn);
    }
    // What the kernel cannot hold this plugin to.
    for (const auto& n : plugin::PluginEnforcement(p.Manifest.Permissions).Notes()) add(n, true, nullptr, l.warn);
    for (const auto& e : pluginEventLines(m, p.Manifest.ID)) add(e, true, nullptr, l.muted);
    // Without this test a count that has not been loaded yet would look like a plugin with no
    // stored tags.
    if (pl.countsLoaded) add("Stored tags  " + std::to_string(entries[i].count), true, nullptr, l.muted);
    blank();
  }
  // `i` still stands just past the installed plugins, so the entries from here on belong to
  // plugins that have left stored data behind. They continue the same cursor numbering.
  if (entries.size() > i) {
    add("Stored data from removed plugins", false, nullptr, l.text.Bold(true));
    blank();
    for (size_t j = i; j < entries.size(); ++j) {
      firsts.push_back(static_cast<int>(lines.size()));
      std::string rail = softRail(static_cast<int>(j) == pl.listCursor, l.chrome.baseBg, l.chrome);
      add(std::string(removedGlyph(plain)) + " " + sanitizePluginLine(entries[j].pluginID), false, &rail, l.muted);
      if (pl.countsLoaded) add("Stored tags  " + std::to_string(entries[j].count), true, nullptr, l.muted);
      blank();
    }
  }
  if (pl.manager) {
    for (const auto& e : pl.manager->Errors()) {
      std::string base = e.Dir;
      // Shows just the last part of the path: "/a/b/foo" becomes "foo". A path without a slash is
      // kept as it is.
      if (auto slash = base.find_last_of('/'); slash != std::string::npos) base = base.substr(slash + 1);
      add(std::string(failedGlyph(plain)) + " " + sanitizePluginLine(base), false, nullptr, l.alert);
      for (const auto& el : displayPluginErrorLines(pl.dir, e.Err)) add(el, true, nullptr, l.muted);
      blank();
    }
  }
  // This test has to come before the progress line is added; otherwise a running call would make
  // the list look non-empty and hide the notice.
  if (lines.empty()) add("no plugins installed. Press b to browse the available ones.", false, nullptr, l.muted);
  if (!pl.running.empty()) add(bulkProgressLine(m), false, nullptr, l.muted);
  return {std::move(lines), std::move(firsts)};
}

// The order is a ranking. The caller appends "esc close", and fitHints then removes pairs from
// just before that one, so on a narrow panel "browse available" goes first and the hints at the
// front last longest.
std::vector<std::string> pluginListHintPairs(const Model& m) {
  const auto& pl = *m.plugins;
  std::vector<std::string> hints{"↑↓", "select"};
  auto entries = pluginListEntries(m);
  size_t eventPairs = 0;
  if (!entries.empty()) {
    // The cursor is limited to the current entries in case the list has become shorter. The test
    // above for an empty list is needed, because the upper bound would otherwise be -1, below the
    // lower one.
    const auto& e = entries[static_cast<size_t>(std::clamp(pl.listCursor, 0, static_cast<int>(entries.size()) - 1))];
    auto ev = pluginEventHints(m, e);
    eventPairs = ev.size() / 2;
    hints.insert(hints.end(), ev.begin(), ev.end());
    if (e.installed) {
      if (pl.manager) {
        if (auto p = pl.manager->PluginByID(e.pluginID); p && p->Manifest.HasCapability("report.run")) {
          hints.insert(hints.end(), {"enter", "run report"});
        }
      }
      if (hasPluginSettingsPage(m, e.pluginID)) hints.insert(hints.end(), {"s", "settings"});
      if (pl.manager) {
        if (auto p = pl.manager->PluginByID(e.pluginID)) {
          if (!pluginPendingPermissions(*p).empty()) hints.insert(hints.end(), {"g", "accept permissions"});
          if (pgpOffered(m, *p)) {
            hints.insert(hints.end(), {"p", "use for PGP"});
          }
        }
      }
    }
    if (e.count > 0) hints.insert(hints.end(), {"c", "clear stored"});
  }
  // "Last result" is left out once the entry has two or more event hints of its own.
  if (pl.result && eventPairs <= 1) hints.insert(hints.end(), {"r", "last result"});
  hints.insert(hints.end(), {"b", "browse available"});
  return hints;
}

// Tries the forms in a fixed order: the details when they are switched on and present, then a
// card, then the plugin heading followed by a view or the plain body. A result with a card or a
// view therefore does not show its body here.
std::vector<std::string> pluginResultLines(const Model& m, int width) {
  const auto& pl = *m.plugins;
  const int w = std::max(width, 1);
  Look l = lookFor(m, w);
  std::vector<std::string> out;
  if (!pl.result) return {l.muted.Render("no result")};
  const PluginResult& r = *pl.result;
  if (r.showDetails && !r.details.empty()) {
    for (const auto& d : r.details) {
      std::string safe = sanitizePluginText(d);
      // Makes each detail a single line before wrapping, so the indent measured next holds for the
      // whole entry.
      std::replace(safe.begin(), safe.end(), '\n', ' ');
      // An indented line stays indented when it wraps.
      const size_t indent = std::min(safe.find_first_not_of(' '), safe.size());
      // The indent is capped at half the width so that text keeps room beside it. At w = 40 an
      // indent of 4 wraps the text to 36 columns and puts 4 spaces before each piece. A detail
      // that is empty or all spaces has no first letter to find, which is why the indent above is
      // limited to the string's size.
      const std::string pad = safe.substr(0, std::min<size_t>(indent, static_cast<size_t>(w / 2)));
      for (const auto& piece : wrapLines(safe.substr(pad.size()), std::max(w - static_cast<int>(pad.size()), 1))) {
        out.push_back(l.text.Render(pad + piece));
      }
    }
    return out;
  }
  if (r.card) return cardLines(m, w, *r.card, l.chrome);
  out.push_back(l.accent.Bold(true).Render(truncate(r.pluginName + "  (" + sanitizePluginLine(r.pluginID) + ")", w)));
  out.push_back(l.muted.Render(truncate(r.heading.empty() ? "message: " + r.subject : r.heading, w)));
  if (!r.annotationNote.empty()) {
    for (const auto& piece : wrapLines(r.annotationNote, w)) out.push_back(l.muted.Render(piece));
  }
  out.emplace_back();
  if (r.view) {
    auto v = pluginViewLines(m, *r.view, w, l.chrome);
    out.insert(out.end(), v.begin(), v.end());
    return out;
  }
  std::string body = r.body.empty() ? "plugin completed with no data" : r.body;
  // Splits at the body's own line breaks first and wraps each part afterwards, so short lines of
  // the plugin's output are not run together.
  for (const auto& part : richmail::splitLinesOwned(body)) {
    for (const auto& piece : wrapLines(part, w)) out.push_back(l.text.Render(piece));
  }
  return out;
}

// Chooses body, hints and title by the open overlay and puts the shared frame around them at the
// end. The confirmation and the settings return early, since a second frame would otherwise be
// drawn around theirs. Any overlay without a case of its own is drawn as the plugin list.
std::string renderPluginOverlay(const Model& m) {
  const auto& pl = *m.plugins;
  auto [w, h] = pluginOverlaySize(m);
  Look l = lookFor(m, w);
  std::string body, title;
  switch (m.overlay) {
    case Overlay::kRunPlugin:
      body = renderPluginPicker(m, w, h);
      title = "run plugin";
      break;
    case Overlay::kPluginResult: {
      std::vector<std::string> hints;
      if (pl.result && pl.result->card && pl.result->card->canUnsubscribe) hints.insert(hints.end(), {"u", "unsubscribe"});
      hints.insert(hints.end(), {"enter", "done"});
      if (pl.result && exportable(*pl.result)) hints.insert(hints.end(), {"c", "copy", "s", "save", "p", "print"});
      if (pl.result && !pl.result->details.empty()) {
        // The label names what the key switches to, not what is on screen now.
        hints.insert(hints.end(), {"d", pl.result->showDetails ? "summary" : "details"});
      }
      hints.insert(hints.end(), {"↑↓", "scroll", "esc", "close"});
      body = renderPluginScroll(m, pluginResultLines(m, w - 4), w, h, hints);
      title = pl.result && pl.result->card ? pl.result->pluginName : "plugin result";
      break;
    }
    case Overlay::kAnnotations: {
      auto lines = annotationLines(m, w - 4, l.chrome).first;
      std::vector<std::string> hints;
      // Three footers: with annotation groups there is something to select, correct and clear;
      // with corrections alone, the message can still be corrected; with neither, closing is all
      // that is offered.
      auto ov = pl.overrides.find(pl.annotationsFor);
      if (hasAnnotationGroups(m)) {
        hints = {"↑↓", "select", "e", "correct", "c", "clear plugin", "shift+c", "clear all", "esc", "close"};
      } else if (ov != pl.overrides.end() && !ov->second.empty()) {
        hints = {"e", "correct", "esc", "close"};
      } else {
        hints = {"esc", "close"};
      }
      body = renderPluginScroll(m, lines, w, h, hints);
      title = "message annotations";
      break;
    }
    case Overlay::kPluginConfirm: return renderPluginConfirm(m);
    case Overlay::kPluginSettings: return renderPluginSettings(m);
    default: {
      auto hints = pluginListHintPairs(m);
      hints.insert(hints.end(), {"esc", "close"});
      body = renderPluginScroll(m, pluginListLines(m, w - 4).first, w, h, hints);
      title = "plugins";
      break;
    }
  }
  // joinLines adds no break after the last line, so three lines hold two breaks and the count is
  // breaks + 1. Passing the body's own height means the view is not made shorter or taller here.
  int bodyLines = static_cast<int>(std::count(body.begin(), body.end(), '\n')) + 1;
  return renderSoftPanelBox(clampView(body, w, bodyLines, l.chrome.baseBg), w, "larkpost", title, l.chrome);
}

}  // namespace lp::ui
