// Where the program keeps its files, by the XDG base-directory rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lp {

// The value of an environment variable, trimmed; nullopt when unset or blank.
std::optional<std::string> EnvNonEmpty(const char* name);

std::string HomeDir();        // $HOME, else the password database entry
std::string ConfigHome();     // $XDG_CONFIG_HOME, else ~/.config
std::string DataHome();       // $XDG_DATA_HOME, else ~/.local/share
std::string StateHome();      // $XDG_STATE_HOME, else ~/.local/state
std::string CacheHome();      // $XDG_CACHE_HOME, else ~/.cache
std::string TempDir();        // $TMPDIR, else /tmp

// The program's own directories ("larkpost" under the homes above).
std::string AppConfigDir();
std::string AppDataDir();

}  // namespace lp
