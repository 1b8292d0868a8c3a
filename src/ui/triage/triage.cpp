/*
 * Connects the triage features to the client's key handling, message loop and overlay renderer. A
 * key pressed in a triage overlay goes to that overlay's handler. The result of a command comes
 * back as a typed message and reaches the handler registered for its type. The renderer draws
 * through the callbacks stored in the wiring.
 */
#include "ui/triage/triage.h"

#include "ui/input/feature_calls.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/wiring.h"
#include "ui/panels/overlays.h"
#include "ui/triage/classification.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/needs_you.h"
#include "ui/triage/snooze.h"
#include "ui/triage/tag_colors.h"
#include "ui/triage/triage_msgs.h"
#include "ui/triage/unsubscribe.h"
#include "ui/triage/waiting.h"
#include "ui/model/routes.h"

namespace lp::ui {

// An overlay without a case here is closed and the key dropped, so a new triage overlay needs its
// own case.
tui::Cmd handleTriageOverlayKey(Model& m, const tui::KeyMsg& k) {
  switch (m.overlay) {
    case Overlay::kTagColors: return handleTagColorsKey(m, k);
    case Overlay::kClassification: return handleClassificationKey(m, k);
    case Overlay::kMailTags: return handleMailTagKey(m, k);
    case Overlay::kSnooze: return handleSnoozeKey(m, k);
    default: m.overlay = Overlay::kNone; return {};
  }
}

void addTriageRoutes(MsgRoutes& r) {
  r.on<NeedsYouCountMsg>(handleNeedsYouMsg);
  r.on<NeedsYouDismissMsg>(handleNeedsYouMsg);
  // The revision goes up before the handler runs and whatever the result holds, so a message
  // carrying an error counts too.
  r.on<MailTagChangedMsg>([](Model& m, const MailTagChangedMsg& v) {
    ++m.composeDisplayRevision;
    return handleMailTagChanged(m, v);
  });
  r.on<WaitingLoadedMsg>([](Model& m, const WaitingLoadedMsg& v) {
    ++m.composeDisplayRevision;
    return handleWaitingMsg(m, v);
  });
  r.on<WaitingStopMsg>([](Model& m, const WaitingStopMsg& v) {
    ++m.composeDisplayRevision;
    return handleWaitingMsg(m, v);
  });
  r.on<SnoozeLoadedMsg>([](Model& m, const SnoozeLoadedMsg& v) {
    ++m.composeDisplayRevision;
    return handleSnoozeMsg(m, v);
  });
  r.on<SnoozeAppliedMsg>([](Model& m, const SnoozeAppliedMsg& v) {
    ++m.composeDisplayRevision;
    return handleSnoozeMsg(m, v);
  });
  // The tick leaves composeDisplayRevision alone, and its handler gets just the generation number.
  r.on<SnoozeTickMsg>([](Model& m, const SnoozeTickMsg& t) { return handleSnoozeTick(m, t.gen); });
  r.on<UnsubscribeResultMsg>(handleUnsubscribeResult);
  r.on<ClassificationOverrideMsg>([](Model& m, const ClassificationOverrideMsg& v) {
    ++m.composeDisplayRevision;
    return handleClassificationMsg(m, v);
  });
}

void addTriageOverlays(ClientWiring& wiring) {
  auto& b = wiring.bodies;
  // These callbacks capture nothing and take the model or message on each call, so the wiring
  // holds no reference to either.
  b.tagColors = [](const Model& m) { return renderTagColors(m); };
  b.classification = [](const Model& m) { return renderClassificationOverlay(m); };
  b.mailTags = [](const Model& m) { return renderMailTagsOverlay(m); };
  b.SnoozePicker = [](const Model& m) { return renderSnoozePicker(m); };
  b.unsubscribeHost = [](const db::Message& msg) { return unsubscribeHost(msg); };
  b.oneClickUnsubscribe = [](const db::Message& msg) { return !oneClickTarget(msg).empty(); };
  b.saveMailTagColor = [](Model& m, const std::string& key, const std::string& hex) {
    return saveMailTagColor(m, key, hex);
  };
}

}  // namespace lp::ui
