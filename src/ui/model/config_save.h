// The one path by which the screen writes config.toml.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "config/config.h"

namespace lp::ui {

struct Model;

// The configuration save in use (config::Save; tests replace it).
std::function<Status(config::Config&)>& configSaver();

// Writes c: the newest rotated refresh tokens merged in, the update-check
// state moved into the store when it takes it.
Status persistConfig(const Model& m, config::Config c);
// What the latest write of persistConfig had to say (a secret the keychain
// did not take, kept in config.toml), joined; '' when nothing or when it
// was taken already.
std::string takeSaveWarnings();
// The configuration's last check time and dismissed version as the store
// setting "update_state"; "no database to keep update state in" without a
// store.
Status saveUpdateState(const Model& m);

}  // namespace lp::ui
