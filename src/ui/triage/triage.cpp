#include "ui/triage/triage.h"

#include "ui/input/feature_calls.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/panels/overlays.h"
#include "ui/triage/classification.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/needs_you.h"
#include "ui/triage/snooze.h"
#include "ui/triage/tag_colors.h"
#include "ui/triage/triage_msgs.h"
#include "ui/triage/unsubscribe.h"
#include "ui/triage/waiting.h"

namespace lp::ui {

tui::Cmd handleTriageOverlayKey(Model& m, const tui::KeyMsg& k) {
  switch (m.overlay) {
    case overlayTagColors: return handleTagColorsKey(m, k);
    case overlayClassification: return handleClassificationKey(m, k);
    case overlayMailTags: return handleMailTagKey(m, k);
    case overlaySnooze: return handleSnoozeKey(m, k);
    default: m.overlay = overlayNone; return {};
  }
}

bool handleTriageResult(Model& m, const tui::Msg& msg, tui::Cmd& out) {
  if (const auto* r = msg.as<NeedsYouCountMsg>()) {
    out = handleNeedsYouMsg(m, *r);
    return true;
  }
  if (const auto* r = msg.as<NeedsYouDismissMsg>()) {
    out = handleNeedsYouMsg(m, *r);
    return true;
  }
  if (const auto* r = msg.as<MailTagChangedMsg>()) {
    ++m.composeDisplayRevision;
    out = handleMailTagChanged(m, *r);
    return true;
  }
  if (const auto* r = msg.as<WaitingLoadedMsg>()) {
    ++m.composeDisplayRevision;
    out = handleWaitingMsg(m, *r);
    return true;
  }
  if (const auto* r = msg.as<WaitingStopMsg>()) {
    ++m.composeDisplayRevision;
    out = handleWaitingMsg(m, *r);
    return true;
  }
  if (const auto* r = msg.as<SnoozeLoadedMsg>()) {
    ++m.composeDisplayRevision;
    out = handleSnoozeMsg(m, *r);
    return true;
  }
  if (const auto* r = msg.as<SnoozeAppliedMsg>()) {
    ++m.composeDisplayRevision;
    out = handleSnoozeMsg(m, *r);
    return true;
  }
  if (const auto* r = msg.as<SnoozeTickMsg>()) {
    out = handleSnoozeTick(m, r->gen);
    return true;
  }
  if (const auto* r = msg.as<UnsubscribeResultMsg>()) {
    out = handleUnsubscribeResult(m, *r);
    return true;
  }
  if (const auto* r = msg.as<ClassificationOverrideMsg>()) {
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
  b.SnoozePicker = [](const Model& m) { return renderSnoozePicker(m); };
  b.unsubscribeHost = [](const db::Message& msg) { return unsubscribeHost(msg); };
  b.supportsOneClickUnsubscribe = [](const std::string& headers) { return !headers.empty() && supportsOneClickUnsubscribe(headers); };
  b.saveMailTagColor = [](Model& m, const std::string& key, const std::string& hex) {
    return saveMailTagColor(m, key, hex);
  };
}

}  // namespace lp::ui
