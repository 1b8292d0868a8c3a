/*
 * Converts templates to text and typed names to file names for the templates panel, and writes the
 * files. A new name passes cleanTemplateName before it becomes a file name; writeTemplate itself
 * only joins the name to the directory and relies on its caller for the check.
 */
#include "ui/compose/templates.h"

#include <algorithm>

#include "base/fs.h"
#include "base/utf8.h"
#include "config/config.h"
#include "ui/compose/markers.h"

namespace lp::ui {

namespace {

// The C0 controls, then DEL and the C1 controls.
bool controlRune(char32_t cp) { return cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f); }

}  // namespace

std::string templatePreviewText(const mailtemplate::Template& t) {
  return t.Subject.empty() ? t.Body : "Subject: " + t.Subject + "\n\n" + t.Body;
}

std::string templateFileText(const mailtemplate::Template& t) {
  return t.Subject.empty() ? t.Body : "---\nsubject: " + t.Subject + "\n---\n" + t.Body;
}

Status writeTemplate(std::string_view fileName, std::string_view content) {
  if (content.size() > mailtemplate::kMaxTemplateBytes) return Fail("template too large to save");
  auto dir = config::TemplatesDir();
  if (!dir) return Fail(dir.error());
  LP_TRY(EnsureDir(*dir, 0700));
  return WriteFileAtomic(JoinPath(*dir, fileName), content, 0600);
}

Result<std::string> cleanTemplateName(std::string_view typed) {
  const std::string name = TrimSpace(typed);
  if (name.empty()) return Fail("type a name for the template");
  // Refusing a leading dot rules out hidden files and "..", and refusing separators keeps the file
  // inside the templates directory.
  bool bad = name.front() == '.' || name.find_first_of("/\\:") != std::string::npos;
  size_t runes = 0;
  for (size_t i = 0; i < name.size(); ++runes) {
    auto [cp, len] = DecodeRune(std::string_view(name).substr(i));
    if (controlRune(cp)) bad = true;
    // Moves at least one byte per round, so the loop ends whatever length is reported.
    i += std::max<size_t>(len, 1);
  }
  if (bad) return Fail("names can't start with \".\" or contain / \\ : or control characters");
  if (runes > 60) return Fail("name is too long (60 characters at most)");
  return name;
}

std::string templateFileFor(const mailtemplate::Template& t) { return t.File.empty() ? t.Name + ".md" : t.File; }

std::string stripSignatureMarker(std::string_view text) {
  std::string out;
  bool first = true;
  // The `<=` lets the empty line after a final newline count as a line, so "a\n" comes back
  // unchanged. The newline is written before each kept line but the first, so a dropped line takes
  // its own newline with it.
  for (size_t start = 0; start <= text.size();) {
    size_t nl = text.find('\n', start);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(start, end - start);
    if (TrimSpace(line) != kSignatureMarker) {
      if (!first) out += '\n';
      out += line;
      first = false;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace lp::ui
