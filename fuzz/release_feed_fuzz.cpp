// The release feed's answer as the update check reads it: any body is a
// release or an error, never a crash or an overflow (a publication time
// the clock cannot hold is refused), and what is offered is an archive on
// the feed's own asset list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  lp::update::Updater u;
  u.GOOS = "linux";
  u.GOARCH = "amd64";
  auto r = u.checkAnswer(std::string(reinterpret_cast<const char*>(data), size), "1.0.0");
  if (!r) return 0;
  FUZZ_CHECK(!r->Latest.DownloadURL.empty());
  FUZZ_CHECK(r->Latest.AssetName == "larkpost-linux-x86_64");
  (void)lp::update::summarizeReleaseNotes(r->Latest.Body);
  return 0;
}
