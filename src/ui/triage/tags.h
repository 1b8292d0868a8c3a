// Tag chips: which chips a message gets from its classification, the
// colour of each chip (the user's setting, then the theme, then the
// built-in default), how chips shrink and drop out to fit a width, how
// they are drawn in each tag style, and the message-list row laid out
// around them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <optional>

#include "attention/classification.h"
#include "conversation/conversation.h"
#include "config/config.h"
#include "db/annotations.h"
#include "db/needs_you.h"
#include "db/types.h"
#include "larkkit/theme.h"
#include "tui/style/style.h"
#include "ui/list/message_list.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
struct ListThread;

enum TagKind : int { tagReply = 0, tagUrgent = 1, tagImportant = 2, tagCategory = 3, tagMail = 4 };

// One tag of a message before layout. Only mail tags carry a colour.
struct AnnotationTag {
  TagKind kind = tagReply;
  std::string category;
  std::string color;
  bool operator==(const AnnotationTag&) const = default;
};

// One laid-out chip.
struct TagChip {
  std::string text;
  std::string colorKey;
  bool filled = false;   // a pill with a background
  bool colored = false;  // drawn in colour at all
  std::string color;     // its own colour, over the resolved background
  std::string ends;      // "square", "round" or "none"
  bool operator==(const TagChip&) const = default;
};

struct TagColor {
  std::string fg, bg;
  bool operator==(const TagColor&) const = default;
};

using TagColorFunc = std::function<TagColor(const std::string& key)>;

// The eleven categories with colour keys of their own, in editor order.
const std::vector<std::string>& knownCategories();
// The built-in background of every colour key.
const std::map<std::string, std::string>& defaultTagColors();

// At most three tags: reply, urgent, important, then a well-formed category.
std::vector<AnnotationTag> tagsFromEffective(const attention::EffectiveClassification& ec);
// The theme's own (fg, bg) for a colour key; either may be empty.
TagColor themeTagColor(const std::string& key, const larkkit::Theme& theme);
// The final (fg, bg): the user's table, then the theme, then the default.
TagColor resolveTagColor(const std::string& key, const std::map<std::string, config::TagColor>& table,
                         const larkkit::Theme& theme);

// One chip at compactness level 0 (fullest) to 2, with empty ends.
TagChip chipFor(TagKind kind, const std::string& category, const std::string& color, const std::string& style,
                int level, bool icons);
// The chips that fit the width (possibly none).
std::vector<TagChip> layoutTags(const std::vector<AnnotationTag>& tags, const std::string& style,
                                const std::string& ends, bool icons, int width);
// The same when mail tags are among them: the first tags and a "+N" chip.
std::vector<TagChip> layoutMailTags(const std::vector<AnnotationTag>& tags, const std::string& style,
                                    const std::string& ends, bool icons, int width);
int chipsWidth(const std::vector<TagChip>& chips);
std::string chipsText(const std::vector<TagChip>& chips);
std::string renderChipsWith(const std::vector<TagChip>& chips, const TagColorFunc& colors, const std::string& surface,
                            const tui::Style& base);

TagColor tagExampleColor(const std::string& key);
// The tag-style picker's example chip.
std::string renderTagExample(const std::string& style, const std::string& ends, bool icons,
                             const std::string& surface);

// ---- On the model ----

// The tag style and icon switch in force where tags are drawn: plain mode
// forces "plain" without icons.
std::string effectiveTagStyle(const Model& m);
bool effectiveTagIcons(const Model& m);
// The merged classification of the given messages from the model's caches.
attention::EffectiveClassification effectiveClassificationFor(const Model& m, const std::vector<int64_t>& ids);
// The effective classification of one message.
attention::EffectiveClassification effectiveClassificationOf(const Model& m, int64_t id);
std::vector<AnnotationTag> annotationTags(const Model& m, const std::vector<int64_t>& ids);
TagColor tagColorFor(const Model& m, const std::string& key);
std::string renderChips(const Model& m, const std::vector<TagChip>& chips, const tui::Style& base);
// The messages whose chips a list row shows: the whole conversation in
// Needs You with conversations on, else the row's message.
std::vector<int64_t> rowBadgeIDs(const Model& m, const ListMessage& msg, const ListThread* thread);

// One message-list row.
std::string renderMessageRow(const Model& m, const std::string& marker, const std::string& star,
                             const std::string& sender, bool showSender, int senderWidth, const tui::Style& rowStyle,
                             const std::string& subject, const std::vector<AnnotationTag>& tags,
                             const std::string& date, int width, const std::string& treePrefix);

// The overrides of the listed messages; none without a store, for an
// empty list or when the store fails.
std::optional<std::map<int64_t, std::map<std::string, db::ClassificationOverride>>>
loadMessageClassificationOverrides(const std::shared_ptr<db::DB>& store, const std::vector<db::Message>& messages);
// The plugin annotations and the overrides of the listed messages.
std::pair<std::map<int64_t, std::vector<db::PluginAnnotation>>,
          std::map<int64_t, std::map<std::string, db::ClassificationOverride>>>
loadMessageClassification(const std::shared_ptr<db::DB>& store, const std::vector<db::Message>& messages);
std::pair<std::map<int64_t, std::vector<db::PluginAnnotation>>,
          std::map<int64_t, std::map<std::string, db::ClassificationOverride>>>
loadMessageClassification(const std::shared_ptr<db::DB>& store, const MessageList& messages);

}  // namespace lp::ui
