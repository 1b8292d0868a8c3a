// Classification correction (overlay 32): the user overrides a message's
// needs-reply, urgency, importance and category. Overrides live in the
// store; categories with a server keyword ("work" is "$label2", any other
// mail tag of the account as "tag:" and its keyword) are set on the server
// first and stored as the category only once the server took them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "attention/classification.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/triage/triage_msgs.h"
#include "ui/triage/triage_state.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;

// The override keys and labels of the four fields.
const std::vector<std::string>& classificationFieldKeys();
const std::vector<std::string>& classificationFieldLabels();
// The eighteen category values, "plugin" first and "custom" last.
const std::vector<std::string>& categoryChoices();
// The server keyword of a category choice ("" for none).
std::string categoryKeyword(const std::string& value);
// One of "$label1" to "$label5", in any letter case.
bool isDefaultTag(const std::string& keyword);

// Fills the field's choices and moves the choice to the user's decision.
void setChoices(ClassificationEditor& e, const attention::EffectiveClassification& ec);
std::string displayChoice(const ClassificationEditor& e, const std::string& value);

tui::Cmd openClassificationEditorFor(Model& m, int64_t messageID);
tui::Cmd handleClassificationKey(Model& m, const tui::KeyMsg& k);
tui::Cmd saveClassificationChoice(Model& m, const std::string& value);
tui::Cmd saveCategoryTag(Model& m, const std::string& keyword, bool add, const std::string& category);
// Writes (or with reset deletes every) override and reads the message's back.
tui::Cmd classificationOverrideCmd(std::shared_ptr<db::DB> store, bool reset, int64_t messageID, std::string value,
                                   std::string key);
tui::Cmd handleClassificationMsg(Model& m, const ClassificationOverrideMsg& msg);
std::string renderClassificationOverlay(const Model& m);
// The open overlay's state recomputed from the model's caches: choice 0,
// then the stored decision.
void recomputeClassificationChoices(Model& m);

}  // namespace lp::ui
