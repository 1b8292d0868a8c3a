/*
 * Turns the classification of messages into coloured tag chips and fits them into message rows.
 * Stored annotations and user overrides are merged into one effective classification, which
 * becomes a short ordered list of tags; the layout functions pick the most detailed form that
 * fits, and the renderer paints it with colours resolved per key. Widths are measured on the chips
 * before painting, so chipsWidth and renderChipsWith must agree on separators and padding. The
 * lookup tables are built once on first use and stay constant. The loaders at the end read the
 * stored classification for a list of messages.
 */
#include "ui/triage/tags.h"

#include <algorithm>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/utf8.h"
#include "db/db.h"
#include "tui/style/text.h"
#include "ui/list/list_pane.h"
#include "ui/list/list_record.h"
#include "ui/model/model.h"
#include "ui/model/startup_tables.h"
#include "ui/panels/form_render.h"
#include "ui/panels/text.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

// A well-formed category: a lower-case letter or digit, then up to eleven
// of lower-case letters, digits, "_" and "-".
bool validCategoryName(const std::string& s) { return uiPatterns().categoryChip.Match(s); }

struct GlyphPair {
  const char* glyph;
  const char* ascii;
};

const std::map<std::string, GlyphPair>& categoryGlyphs() {
  static const std::map<std::string, GlyphPair> table = {
      {"github", {"⚙", "G"}},   {"shipping", {"▣", "P"}}, {"security", {"⚿", "K"}},     {"calendar", {"▦", "D"}},
      {"newsletter", {"✉", "N"}}, {"support", {"☎", "H"}},  {"social", {"☺", "@"}},       {"billing", {"$", "$"}},
      {"receipt", {"▤", "#"}},  {"notification", {"◉", "B"}}, {"personal", {"⌂", "~"}},
  };
  return table;
}

struct FlagInfo {
  const char* label;
  const char* glyph;
  const char* ascii;
};

// chipFor calls this for category and mail tags too; they land in the default case, and chipFor
// then leaves the result unused because they are not flags.
FlagInfo flagOf(TagKind k) {
  switch (k) {
    case tagReply: return {"REPLY", "↩", "R"};
    case tagUrgent: return {"URGENT", "!", "!"};
    default: return {"IMPORTANT", "◆", "^"};
  }
}

bool isFlagKind(TagKind k) { return k == tagReply || k == tagUrgent || k == tagImportant; }

std::string categoryGlyph(const std::string& name, bool icons) {
  const auto& t = categoryGlyphs();
  auto it = t.find(name);
  if (it == t.end()) return icons ? "●" : "*";
  return icons ? it->second.glyph : it->second.ascii;
}

bool isKnownCategory(const std::string& name) {
  const auto& k = knownCategories();
  return std::find(k.begin(), k.end(), name) != k.end();
}

// Keyed by theme name, then by colour key. In these themes all tags share one pair of colours, so
// only their text tells them apart.
const std::map<std::string, std::map<std::string, TagColor>>& retroThemeTagColors() {
  static const auto table = [] {
    std::map<std::string, std::map<std::string, TagColor>> out;
    auto fill = [](const TagColor& c) {
      std::map<std::string, TagColor> m;
      for (const char* k : {"reply", "urgent", "important", "category"}) m[k] = c;
      for (const auto& name : knownCategories()) m["category." + name] = c;
      return m;
    };
    out["vt100"] = fill({"#000000", "#33ff33"});
    out["vt52"] = fill({"#000000", "#ffcc66"});
    return out;
  }();
  return table;
}

// Maps an unreadable colour to an empty string, which the callers treat as "not set" and pass over
// for the next source.
std::string normHex(const std::string& s) { return config::NormalizeTagHex(s).value_or(""); }

// Black or white text on a background, by its luminance.
std::string textOn(const std::string& bg) { return luminance(bg) < 0.179 ? "#ffffff" : "#000000"; }

// Full Unicode upper case, code point by code point.
std::string upperText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [cp, n] = DecodeRune(s);
    AppendRune(out, char32_t(utf8proc_toupper(utf8proc_int32_t(cp))));
    // Advances by at least one byte even if the decoder reports zero, so the loop ends on any
    // input.
    s.remove_prefix(n ? n : 1);
  }
  return out;
}

// Builds the first n tags at one detail level. The spare reserved slot is for the "+N" chip that
// layoutMailTags may append.
std::vector<TagChip> chipsAt(const std::vector<AnnotationTag>& tags, size_t n, const std::string& style,
                             const std::string& ends, bool icons, int level) {
  std::vector<TagChip> out;
  out.reserve(n + 1);
  for (size_t i = 0; i < n && i < tags.size(); ++i) {
    TagChip c = chipFor(tags[i].kind, tags[i].category, tags[i].color, style, level, icons);
    c.ends = ends;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// The order here is also the order of the category rows in the colour editor.
const std::vector<std::string>& knownCategories() {
  static const std::vector<std::string> names = {"github",  "shipping", "security", "calendar",     "newsletter",
                                                 "support", "social",   "billing",  "receipt", "notification",
                                                 "personal"};
  return names;
}

// The last resort for backgrounds. The "category" entry must stay: resolveTagColor redirects
// unknown keys to it and then looks it up with at(), which throws on a missing key.
const std::map<std::string, std::string>& defaultTagColors() {
  static const std::map<std::string, std::string> table = {
      {"reply", "#3b82f6"},
      {"urgent", "#e5484d"},
      {"important", "#f5a524"},
      {"category", "#6b7280"},
      {"category.github", "#8250df"},
      {"category.shipping", "#b0703a"},
      {"category.security", "#c2410c"},
      {"category.suspicious", "#b91c1c"},
      {"category.calendar", "#2f80ed"},
      {"category.newsletter", "#0f9d8a"},
      {"category.support", "#2e9d4f"},
      {"category.social", "#d6409f"},
      {"category.billing", "#b8860b"},
      {"category.receipt", "#7a8b2b"},
      {"category.notification", "#64748b"},
      {"category.personal", "#0891b2"},
  };
  return table;
}

// The order sets what survives in a narrow row, since layoutTags removes from the end once the
// category is gone. With all three flags set the category is the fourth tag and is cut here. A
// malformed category name gives no tag at all.
std::vector<AnnotationTag> tagsFromEffective(const attention::EffectiveClassification& ec) {
  std::vector<AnnotationTag> out;
  if (ec.NeedsReply) out.push_back({tagReply, "", ""});
  if (ec.Urgent) out.push_back({tagUrgent, "", ""});
  if (ec.Important) out.push_back({tagImportant, "", ""});
  if (validCategoryName(ec.Category)) out.push_back({tagCategory, ec.Category, ""});
  if (out.size() > 3) out.resize(3);
  return out;
}

// Returns what the theme has to say about a key; an empty half means no opinion, and
// resolveTagColor then moves on to its next source.
TagColor themeTagColor(const std::string& key, const larkkit::Theme& theme) {
  const auto& retro = retroThemeTagColors();
  if (auto it = retro.find(theme.Name); it != retro.end()) {
    if (auto k = it->second.find(key); k != it->second.end()) return k->second;
  }
  if (key == "reply") return {"", theme.BorderFocus};
  if (key == "urgent") return {"", theme.Error};
  if (key == "important") return {"", theme.WarningColor().String()};
  if (key == "category") {
    // The category colour is a blend of background and tag colour, so a theme lacking either base
    // colour gives none, and the built-in default applies unless the user set one.
    if (theme.Bg.empty() || theme.Fg.empty()) return {};
    return {"", larkkit::MixColors(theme.Bg, theme.TagColor().String(), 0.55)};
  }
  return {};
}

TagColor resolveTagColor(const std::string& key, const std::map<std::string, config::TagColor>& table,
                         const larkkit::Theme& theme) {
  const auto& defaults = defaultTagColors();
  // Keys without a default share the "category" colours, user settings included, so at(k) below
  // finds an entry.
  const std::string k = defaults.contains(key) ? key : "category";
  config::TagColor user;
  if (auto it = table.find(k); it != table.end()) user = it->second;
  const TagColor th = themeTagColor(k, theme);
  TagColor out;
  // The first readable colour wins: user, then theme, then built-in default. An invalid user value
  // is skipped like an absent one.
  for (const std::string* c : std::initializer_list<const std::string*>{&user.Bg, &th.bg, &defaults.at(k)}) {
    if (std::string n = normHex(*c); !n.empty()) {
      out.bg = n;
      break;
    }
  }
  for (const std::string* c : std::initializer_list<const std::string*>{&user.Fg, &th.fg}) {
    if (std::string n = normHex(*c); !n.empty()) {
      out.fg = n;
      break;
    }
  }
  // Runs after the background is settled, because black or white is chosen for the final
  // background: with no foreground set, a white background gets black text.
  if (out.fg.empty()) out.fg = textOn(out.bg);
  return out;
}

// Gives a tag its text, colour key and fill for one style and detail level: 0 is the fullest form,
// 1 is shorter, 2 drops the fill. Some styles look the same at several levels. The ends are not
// set here; callers assign them afterwards, and they count only for filled chips.
TagChip chipFor(TagKind kind, const std::string& category, const std::string& color, const std::string& style,
                int level, bool icons) {
  TagChip c;
  c.color = color;
  switch (kind) {
    case tagReply: c.colorKey = "reply"; break;
    case tagUrgent: c.colorKey = "urgent"; break;
    case tagImportant: c.colorKey = "important"; break;
    case tagMail: c.colorKey = "category"; break;
    // Unknown but well-formed categories share the default category colour, while their text still
    // shows their own name.
    case tagCategory: c.colorKey = isKnownCategory(category) ? "category." + category : "category"; break;
  }
  const bool flag = isFlagKind(kind);
  const FlagInfo f = flagOf(kind);
  const std::string glyph = flag ? (icons ? f.glyph : f.ascii) : "";
  // Returns before colored is set. renderMessageRow relies on that to place plain tags as text
  // beside the date. A flag shortens from [REPLY] to [R], but a category keeps its full name at
  // each level.
  if (style == "plain") {
    if (flag) {
      c.text = level == 0 ? fmt::format("[{}]", f.label) : fmt::format("[{}]", f.ascii);
    } else {
      c.text = "[" + category + "]";
    }
    return c;
  }
  c.colored = true;
  if (style == "compact") {
    // Flags run symbol and label together, then keep the symbol alone from level 1; categories
    // stay "#name" at all levels.
    c.text = flag ? (level == 0 ? glyph + f.label : glyph) : "#" + category;
  } else if (style == "tag-icons") {
    // The text is the same for each tag and level, so only the colour separates one tag from
    // another.
    c.text = icons ? "\uF02B" : "#";
  } else if (style == "glyph-pills") {
    // Levels 0 and 1 are identical. Level 2 keeps the symbol but loses the fill, which saves the
    // two columns of padding or caps.
    c.filled = level <= 1;
    c.text = flag ? glyph : categoryGlyph(category, icons);
  } else {  // "pills" and anything else
    c.filled = level <= 1;
    if (flag) {
      c.text = level == 0 ? (icons ? glyph + " " + f.label : std::string(f.label)) : glyph;
    } else {
      // For github without icons the three levels give GITHUB, G and #github. The last is longer
      // than the second but has no fill and carries the name.
      c.text = level == 0 ? upperText(category) : level == 1 ? categoryGlyph(category, icons) : "#" + category;
    }
  }
  return c;
}

// Tries all three levels for the whole set before giving up a tag, so shortening comes before
// dropping. Reply plus github as padded pills without icons: level 0 needs 7 + 1 + 8 = 16 columns
// and level 1 needs 3 + 1 + 3 = 7. A width of 12 therefore gets both tags at level 1, while a
// width of 5 loses the category and shows the reply pill alone.
std::vector<TagChip> layoutTags(const std::vector<AnnotationTag>& tags, const std::string& style,
                                const std::string& ends, bool icons, int width) {
  if (width <= 0) return {};
  // A single mail tag switches the whole set to the mail layout, which reports hidden tags as a
  // count instead of dropping them silently.
  if (std::any_of(tags.begin(), tags.end(), [](const AnnotationTag& t) { return t.kind == tagMail; }))
    return layoutMailTags(tags, style, ends, icons, width);
  std::vector<AnnotationTag> left = tags;
  while (!left.empty()) {
    for (int level = 0; level <= 2; ++level) {
      auto chips = chipsAt(left, left.size(), style, ends, icons, level);
      if (chipsWidth(chips) <= width) return chips;
    }
    auto cat = std::find_if(left.begin(), left.end(), [](const AnnotationTag& t) { return t.kind == tagCategory; });
    // The category goes first, then tags from the end. The loop condition guarantees at least one
    // element, so end() - 1 is valid.
    left.erase(cat != left.end() ? cat : left.end() - 1);
  }
  return {};
}

// Keeps tags from the front and replaces the rest with a count: three of five shown ends in "+2".
// When no tag fits, the count may stand alone; when even that is too wide, the result is empty.
std::vector<TagChip> layoutMailTags(const std::vector<AnnotationTag>& tags, const std::string& style,
                                    const std::string& ends, bool icons, int width) {
  if (width <= 0) return {};
  // Starts one above the size because the condition decrements first. The body sees size() down to
  // 0, with no unsigned wrap inside the loop.
  for (size_t shown = tags.size() + 1; shown-- > 0;) {
    for (int level = 0; level <= 2; ++level) {
      auto chips = chipsAt(tags, shown, style, ends, icons, level);
      if (shown < tags.size()) {
        // This chip is neither coloured nor filled, so it is drawn in the row's own style and
        // needs no colour key.
        TagChip more;
        more.text = fmt::format("+{}", tags.size() - shown);
        chips.push_back(std::move(more));
      }
      if (chipsWidth(chips) <= width) return chips;
    }
  }
  return {};
}

// Counts terminal columns as renderChipsWith will paint them: one between chips, and two more for
// a filled chip unless its ends are "none". Those two are either spaces or round caps. Change both
// functions together, or rows will overflow or misalign.
int chipsWidth(const std::vector<TagChip>& chips) {
  int w = 0;
  for (size_t i = 0; i < chips.size(); ++i) {
    if (i > 0) ++w;
    w += tui::Width(chips[i].text);
    if (chips[i].filled && chips[i].ends != "none") w += 2;
  }
  return w;
}

std::string chipsText(const std::vector<TagChip>& chips) {
  std::string out;
  for (size_t i = 0; i < chips.size(); ++i) {
    if (i > 0) out += ' ';
    out += chips[i].text;
  }
  return out;
}

// Paints chips left to right on the given surface. The separators use the base style, so the row's
// background continues between them.
std::string renderChipsWith(const std::vector<TagChip>& chips, const TagColorFunc& colors, const std::string& surface,
                            const tui::Style& base) {
  std::string out;
  for (size_t i = 0; i < chips.size(); ++i) {
    const TagChip& c = chips[i];
    if (i > 0) out += base.Render(" ");
    if (!c.filled && !c.colored) {
      out += base.Render(c.text);
      continue;
    }
    TagColor col = colors(c.colorKey);
    // A tag's own readable colour replaces both resolved halves. The text colour is recomputed
    // because the resolved one was picked for a different background.
    if (std::string own = normHex(c.color); !own.empty()) {
      col.bg = own;
      col.fg = textOn(own);
    }
    if (!c.filled) {
      // Without a fill the chip's background colour serves as its text colour, adjusted against
      // the surface it will stand on.
      out += base.Foreground(tui::Color(accentReadableOn(col.bg, surface, 3))).Render(c.text);
      continue;
    }
    tui::Style pill = tui::Style().Background(tui::Color(col.bg)).Foreground(tui::Color(col.fg)).Bold(true);
    if (c.ends == "none") {
      out += pill.Render(c.text);
    } else if (c.ends == "round") {
      // The caps take the pill's background as their foreground over the base style, so they join
      // the pill and blend into the row. Both are private-use characters and need a font that has
      // them.
      tui::Style cap = base.Foreground(tui::Color(col.bg));
      out += cap.Render("\uE0B6") + pill.Render(c.text) + cap.Render("\uE0B4");
    } else {
      out += pill.Render(" " + c.text + " ");
    }
  }
  return out;
}

// The first call of each function builds its table, so calling this early moves that work out of
// the first draw.
void buildTagTables() {
  (void)knownCategories();
  (void)defaultTagColors();
  (void)retroThemeTagColors();
  (void)categoryGlyphs();
}

TagColor tagExampleColor(const std::string& key) {
  if (key == "reply") return {"#3a3a3a", "#cfe8ff"};
  return {"#3a3a3a", "#e6dcfb"};
}

// Shows one github chip in the given style, coloured by tagExampleColor rather than by theme or
// user settings, so the example differs only by style, ends, icons and surface.
std::string renderTagExample(const std::string& style, const std::string& ends, bool icons,
                             const std::string& surface) {
  TagChip c = chipFor(tagCategory, "github", "", style, 0, icons);
  c.ends = ends;
  return renderChipsWith({c}, tagExampleColor, surface, tui::Style().Background(tui::Color(surface)));
}

// ---- On the model ----

std::string effectiveTagStyle(const Model& m) {
  // Plain UI overrides the configured style, and effectiveTagIcons turns icons off in the same
  // case.
  return m.styles.PlainUI ? "plain" : config::NormalizeTagStyle(m.cfg.Display.TagStyle);
}

bool effectiveTagIcons(const Model& m) { return !m.styles.PlainUI && m.cfg.Display.Icons; }

// A message without stored rows is classified from empty tables. These are static so that the
// conditionals below can yield references instead of copying the stored data.
attention::EffectiveClassification effectiveClassificationOf(const Model& m, int64_t id) {
  static const std::vector<db::PluginAnnotation> noAnnotations;
  static const std::map<std::string, db::ClassificationOverride> noOverrides;
  auto a = m.plugins->annotations.find(id);
  auto o = m.plugins->overrides.find(id);
  return attention::FromDB(a == m.plugins->annotations.end() ? noAnnotations : a->second,
                           o == m.plugins->overrides.end() ? noOverrides : o->second);
}

// Merges several messages into one classification. For each property the first message in ids that
// has it wins, and its source is taken along so the two stay paired. If 7 is important and 9 is
// important and urgent, {7, 9} takes importance from 7 and urgency from 9. No ids gives an empty
// classification.
attention::EffectiveClassification effectiveClassificationFor(const Model& m, const std::vector<int64_t>& ids) {
  attention::EffectiveClassification out;
  for (int64_t id : ids) {
    const auto ec = effectiveClassificationOf(m, id);
    if (ec.NeedsReply && !out.NeedsReply) {
      out.NeedsReply = true;
      out.NeedsReplySource = ec.NeedsReplySource;
    }
    if (ec.Urgent && !out.Urgent) {
      out.Urgent = true;
      out.UrgencySource = ec.UrgencySource;
    }
    if (ec.Important && !out.Important) {
      out.Important = true;
      out.ImportanceSource = ec.ImportanceSource;
    }
    if (!ec.Category.empty() && out.Category.empty()) {
      out.Category = ec.Category;
      out.CategorySource = ec.CategorySource;
    }
  }
  return out;
}

std::vector<AnnotationTag> annotationTags(const Model& m, const std::vector<int64_t>& ids) {
  return tagsFromEffective(effectiveClassificationFor(m, ids));
}

TagColor tagColorFor(const Model& m, const std::string& key) {
  return resolveTagColor(key, m.cfg.Display.TagColors, m.styles.Theme);
}

std::string renderChips(const Model& m, const std::vector<TagChip>& chips, const tui::Style& base) {
  // Unfilled chips are adjusted for contrast against this colour, so the row's own background,
  // such as a selection, takes precedence over the theme's.
  const std::string surface = base.GetBackground().IsNone() ? m.styles.Theme.Bg : base.GetBackground().String();
  return renderChipsWith(chips, [&m](const std::string& k) { return tagColorFor(m, k); }, surface, base);
}

// In the Needs You view a conversation row stands for all its messages, so it collects the tags of
// the whole thread. Elsewhere, and without a thread of several messages, the row speaks for its
// own message.
std::vector<int64_t> rowBadgeIDs(const Model& m, const ListMessage& msg, const ListThread* thread) {
  const SidebarRow* r = m.selectedSidebarRow();
  if (r && r->kind == SidebarRowKind::kNeedsYou && m.cfg.Display.ThreadedConversations && thread && thread->Messages.size() > 1) {
    std::vector<int64_t> ids;
    for (const auto& x : thread->Messages) ids.push_back(x.ID);
    return ids;
  }
  return {msg.ID};
}

std::string renderMessageRow(const Model& m, const std::string& marker, const std::string& star,
                             const std::string& sender, bool showSender, int senderWidth, const tui::Style& rowStyle,
                             const std::string& subject, const std::vector<AnnotationTag>& tags,
                             const std::string& date, int width, const std::string& treePrefix) {
  const auto& t = m.styles.Theme;
  // Width and padding are stripped because this style paints fragments that are joined into one
  // line; with them, each fragment would be padded by itself. The full row style is applied once,
  // in finish.
  const tui::Style text = rowStyle.UnsetWidth().MaxWidth(0).UnsetPadding();
  std::string subj = subject, from = sender;
  if (!treePrefix.empty()) {
    const std::string tree =
        text.Foreground(tui::Color(readableText(t.Dimmed, t.Bg, 3))).Bold(false).Render(treePrefix);
    subj = tree + subj;
    if (showSender) from = tree + from;
  }
  auto finish = [&](const std::string& line) {
    return rowStyle.Width(width).Render(fillLineBg(truncate(line, width), width, text));
  };
  auto plainRow = [&](const std::string& right) {
    return finish(showSender ? renderArticleRowWithSender(marker, star, from, subj, width, right, senderWidth)
                             : renderArticleRow(marker, star, subj, right, width));
  };
  if (tags.empty()) return plainRow(date);
  // The columns that are not up for sharing. The date's extra 4 are the two spaces on either side
  // of it.
  int fixed = tui::Width(marker) + tui::Width(star) + (showSender ? senderWidth + 1 : 0) +
              (date.empty() ? 0 : tui::Width(date) + 4);
  const int room = std::max(width - fixed, 0);
  // The subject keeps half the room, rounded up, and at least 12 columns. Width 80 with marker and
  // star 4, sender 20 and date 6 gives fixed 35 and room 45; the subject keeps 23 and the chips
  // may use 45 - 23 - 2 = 20.
  const int keep = std::max(12, (room + 1) / 2);
  const int chipRoom = std::max(room - keep - 2, 0);
  const auto chips = layoutTags(tags, effectiveTagStyle(m), config::NormalizeTagEnds(m.cfg.Display.TagEnds),
                                effectiveTagIcons(m), chipRoom);
  if (chips.empty()) return plainRow(date);
  // True for the plain style, and also when the mail layout left only its "+N" count. Such chips
  // need no colour, so they join the date as ordinary text on the right.
  if (std::none_of(chips.begin(), chips.end(), [](const TagChip& c) { return c.colored; }))
    return plainRow(chipsText(chips) + (date.empty() ? "" : "  " + date));
  const int cw = chipsWidth(chips);
  // The subject takes back what the chips left unused. With chips 9 wide and room 45 it gets 34,
  // the 2 being the gap before the chips.
  const int subjW = std::max(room - cw - 2, 0);
  std::string left = marker + star;
  if (showSender) left += padRight(truncate(from, senderWidth), senderWidth) + " ";
  left += padRight(truncate(subj, subjW), subjW) + "  ";
  std::string line = text.Render(left) + renderChips(m, chips, text);
  // Fills the row to its full width, so the date lands at the right edge and the row's background
  // has no gap. In the example above 80 - 61 - 9 leaves 10, exactly the date with its spaces.
  if (int rest = width - tui::Width(left) - cw; rest > 0)
    line += text.Render(padRight(date.empty() ? "" : "  " + date + "  ", rest));
  return finish(line);
}

// ---- Loading the classification with a list ----

namespace {

using ClassificationOverrides = std::map<int64_t, std::map<std::string, db::ClassificationOverride>>;
using ClassificationLoad = std::pair<std::map<int64_t, std::vector<db::PluginAnnotation>>, ClassificationOverrides>;

// Works for any container with size() whose elements have an ID, which covers both the plain
// message vector and MessageList.
template <class Messages>
std::vector<int64_t> idsOf(const Messages& messages) {
  std::vector<int64_t> ids;
  ids.reserve(messages.size());
  for (const auto& x : messages) ids.push_back(x.ID);
  return ids;
}

// An empty optional means nothing was read: no store, no ids or a failed query. An empty map means
// the query succeeded and found no overrides.
std::optional<ClassificationOverrides> overridesByIDs(const std::shared_ptr<db::DB>& store,
                                                      const std::vector<int64_t>& ids) {
  if (!store || ids.empty()) return std::nullopt;
  auto r = store->GetClassificationOverridesForMessages(ids);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The two reads are independent: if one fails, its half stays empty and the other is kept. The
// caller cannot tell a failed read from a message without data.
ClassificationLoad classificationByIDs(const std::shared_ptr<db::DB>& store, const std::vector<int64_t>& ids) {
  ClassificationLoad out;
  if (!store || ids.empty()) return out;
  if (auto a = store->ListPluginAnnotationsForMessages(ids)) out.first = std::move(*a);
  if (auto o = overridesByIDs(store, ids)) out.second = std::move(*o);
  return out;
}

}  // namespace

// Keeps the optional, so a caller can hold on to the overrides it already has when the read
// failed, instead of replacing them with nothing.
std::optional<ClassificationOverrides> loadMessageClassificationOverrides(const std::shared_ptr<db::DB>& store,
                                                                          const std::vector<db::Message>& messages) {
  return overridesByIDs(store, idsOf(messages));
}

ClassificationLoad loadMessageClassification(const std::shared_ptr<db::DB>& store,
                                             const std::vector<db::Message>& messages) {
  return classificationByIDs(store, idsOf(messages));
}

ClassificationLoad loadMessageClassification(const std::shared_ptr<db::DB>& store, const MessageList& messages) {
  return classificationByIDs(store, idsOf(messages));
}

}  // namespace lp::ui
