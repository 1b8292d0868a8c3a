// The message source overlay: the raw message as the server stores it,
// fetched on every opening, shown in a scrollable panel with every control
// and format character removed (nothing from the message reaches the
// terminal as a control sequence), and copied whole with c.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/types.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;
class MsgRoutes;
struct ManagerChrome;

struct SourceFetchedMsg {
  int64_t MessageID = 0;
  std::string Raw;
  std::optional<Error> Err;
};

// Fetches the raw message (off the loop); an error when it cannot.
using SourceFetch = std::function<Result<std::string>()>;
SourceFetch messageSourceFetcher(const Model& m, const db::Message& msg);

tui::Cmd openSource(Model& m, const db::Message& msg);
void handleSourceFetched(Model& m, const SourceFetchedMsg& r);
tui::Cmd handleSourceKey(Model& m, const tui::KeyMsg& k);
void layoutSource(Model& m);
std::string sourceContent(const Model& m, int width, const ManagerChrome& chrome);
// Invalid UTF-8 as "?", CR LF as LF, tabs expanded to 8, controls and format
// characters dropped, hard-wrapped at width.
std::vector<std::string> sourceDisplayLines(std::string_view raw, int width);
std::string renderSourceOverlay(const Model& m);

// The source, attachment-save and browser-export results.
void addReaderRoutes(MsgRoutes& r);

}  // namespace lp::ui
