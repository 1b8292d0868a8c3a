#include "ui/triage/triage.h"

#include "ui/input/feature_calls.h"
#include "ui/model/model.h"
#include "ui/panels/overlays.h"
#include "ui/triage/classification.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/tag_colors.h"
#include "ui/triage/triage_msgs.h"

namespace lp::ui {

tui::Cmd handleTriageOverlayKey(Model& m, const tui::KeyMsg& k) {
  switch (m.overlay) {
    case overlayTagColors: return handleTagColorsKey(m, k);
    case overlayClassification: return handleClassificationKey(m, k);
    case overlayMailTags: return handleMailTagKey(m, k);
    default: m.overlay = overlayNone; return {};
  }
}

bool handleTriageResult(Model& m, const tui::Msg& msg, tui::Cmd& out) {
  if (const auto* r = msg.as<mailTagChangedMsg>()) {
    ++m.composeDisplayRevision;
    out = handleMailTagChanged(m, *r);
    return true;
  }
  if (const auto* r = msg.as<classificationOverrideMsg>()) {
    ++m.composeDisplayRevision;
    out = handleClassificationMsg(m, *r);
    return true;
  }
  return false;
}

void installTriageOverlays() {
  auto& b = overlayBodies();
  b.tagColors = [](const Model& m) { return renderTagColors(m); };
  b.classification = [](const Model& m) { return renderClassificationOverlay(m); };
  b.mailTags = [](const Model& m) { return renderMailTagsOverlay(m); };
  b.saveMailTagColor = [](Model& m, const std::string& key, const std::string& hex) {
    return saveMailTagColor(m, key, hex);
  };
}

}  // namespace lp::ui
