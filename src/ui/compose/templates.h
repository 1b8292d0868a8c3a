// Template files as the compose templates panel writes them: the file and
// preview forms of a template, the checks on a new name, and writing a
// template back to the file it was read from.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "mailtemplate/mailtemplate.h"

namespace lp::ui {

// The preview form ("Subject: …" and a blank line before the body) and the
// file form (front matter with the subject).
std::string templatePreviewText(const mailtemplate::Template& t);
std::string templateFileText(const mailtemplate::Template& t);
// Writes the content to `fileName` in the templates directory (created
// 0700) through a temporary file renamed over the old one, so a link in
// its place is replaced, never followed. Refuses more than 64 KiB.
Status writeTemplate(std::string_view fileName, std::string_view content);
// The typed name, trimmed, or why it cannot name a file.
Result<std::string> cleanTemplateName(std::string_view typed);
// The text without the lines that hold only the signature marker.
std::string stripSignatureMarker(std::string_view text);

// The file an edit of the template goes to: the one it was read from, else
// a new ".md" file of its name.
std::string templateFileFor(const mailtemplate::Template& t);

}  // namespace lp::ui
