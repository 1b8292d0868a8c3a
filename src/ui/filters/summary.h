// The AI summary of the message under the list cursor (overlay 10): shown
// at once when stored, else asked from the provider in the background;
// exported as a Markdown file.
#pragma once

#include <string>

#include "base/error.h"
#include "db/types.h"
#include "tui/runtime/msg.h"
#include "ui/model/services.h"

namespace lp::ui {

struct Model;
class MsgRoutes;

struct SummarySavedMsg {
  std::string Path;
  std::optional<Error> Err;
};

// The command that asks the provider (30 s) for the message's summary.
tui::Cmd aiSummarizeCmd(std::shared_ptr<Summarizer> s, db::Message msg);
// Writes the summary as Markdown into savePath ("~/" when empty). An
// existing file of the same name is replaced only when it holds this
// message's summary; otherwise "name (2).md", "name (3).md" ... is created
// exclusively, so another message's file is never overwritten.
SummarySavedMsg saveSummaryMD(const std::string& savePath, const db::Message& msg, const std::string& summary);
// The Markdown text of a saved summary.
std::string summaryMarkdown(const db::Message& msg, const std::string& summary);

// The summary save's result.
void addSummaryRoutes(MsgRoutes& r);

}  // namespace lp::ui
