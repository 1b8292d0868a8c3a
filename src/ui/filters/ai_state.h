// The AI summary's part of the model: the client built from the [ai]
// section and the summary shown.
#pragma once

#include <memory>
#include <string>

#include "db/types.h"

namespace lp::ai {
class Summarizer;
}

namespace lp::ui {

using Summarizer = ai::Summarizer;

struct AIState {
  std::shared_ptr<Summarizer> summarizer;
  db::Message summaryMessage;
  bool summaryGenerating = false;
  std::string summaryErr;
  std::string summaryText;
};

}  // namespace lp::ui
