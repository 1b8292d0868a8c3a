// The settings screen's message handler: its animation ticks, the AI key
// test's answer, keys for the focused text input, leaving with or without
// save, the section list, moving between rows and what each row does with
// a key. A row that asks for work elsewhere only leaves a request code in
// Settings::action, which the model performs right after (and resets).
#pragma once

#include "config/config.h"
#include "tui/runtime/msg.h"
#include "ui/model/keymap.h"
#include "ui/model/records.h"
#include "ui/model/settings_screen.h"
#include "ui/settings/settings_state.h"

namespace lp::ui {

// Handles one message on the record in place; done is true when the screen
// closes now (shouldSave then says whether with save).
SettingsStep Update(Settings& s, const tui::Msg& msg, const KeyMap& keys);

// Checks the AI provider's credentials off the loop (25 s at most) and
// answers with one AIValidateDoneMsg.
tui::Cmd validateAICredentialsCmd(config::AIConfig cfg);

}  // namespace lp::ui
