// The agent skill file, its install locations, and the template lookup
// of the send command.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mailtemplate/mailtemplate.h"

namespace lp::cli {

extern const char kSkillText[];

inline const ErrorKind kSkillExists{"skill file already exists"};

// The SKILL.md path of an agent ("codex", "pi", "claude", "hermes").
Result<std::string> skillDestination(std::string_view agent, const std::string& home,
                                     const std::string& hermes_home);
// Writes content to path through a private temporary file in the same
// directory; without force an existing file is never replaced
// (kSkillExists).
Status installSkillFile(const std::string& path, std::string_view content, bool force);

// The built-in templates and those of the templates folder.
std::vector<mailtemplate::Template> loadTemplates();
// The template whose name equals the trimmed name ignoring case.
std::optional<mailtemplate::Template> findTemplate(std::string_view name);

}  // namespace lp::cli
