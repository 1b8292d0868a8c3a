// Helpers for driving the editor with keys and reading its state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quill/quill.h"

namespace quill::test {

// Sends keys: every character is one key, "<name>" is a named key
// ("<esc>", "<enter>", "<ctrl+z>", "<shift+left>", "<space>"), and
// "<paste:text>" is a bracketed paste of the text.
// Returns the commands the editor gave back.
std::vector<tui::Cmd> Keys(Model& m, std::string_view keys);
// Runs the commands and feeds their messages back into the editor; returns
// the messages.
std::vector<tui::Msg> Run(Model& m, const std::vector<tui::Cmd>& cmds);
// An editor holding `state`, where "|" marks the cursor (at the end when
// absent).
Model WithText(std::string_view state, int64_t width = 80, int64_t height = 24);
// The text with "|" at the cursor.
std::string State(const Model& m);
// The view with escape sequences removed.
std::string Plain(const Model& m, const Options& o = {});

// A clipboard in memory that counts its calls.
class MemClipboard : public Clipboard {
 public:
  std::string text;
  bool failRead = false;
  int reads = 0, writes = 0;
  lp::Result<std::string> Read() override;
  lp::Result<void> Write(const std::string& t) override;
};

}  // namespace quill::test
