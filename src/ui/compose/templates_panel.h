// The compose templates panel (f6): pick a canned reply and drop it into
// the message, edit a template in place, or keep the message being written
// as a new template.
#pragma once

#include <string>

#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/compose/compose_model.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct ComposeModel;
struct KeyMap;

tui::Cmd openTemplates(ComposeModel& c);
tui::Cmd updateTemplates(ComposeModel& c, const tui::KeyMsg& k, const KeyMap& km);
std::string templatesPanel(const ComposeModel& c, int w, const ManagerChrome& ch);
void syncTemplatePreview(ComposeModel& c);
// Reloads the list from disk and selects the template of that name.
void reloadTemplates(ComposeModel& c, const std::string& name);
void saveTemplate(ComposeModel& c);
void createTemplate(ComposeModel& c);
void insertTemplate(ComposeModel& c, const std::string& name, const std::string& subject, const std::string& body);

}  // namespace lp::ui
