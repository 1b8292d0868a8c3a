#include "entry/handover.h"

#include "cli/cli.h"
#include "db/db.h"

namespace lp::entry {

namespace {
int NotYet(std::FILE* err, const std::string& what) {
  std::fprintf(err, "error: %s not available in this build yet\n", what.c_str());
  std::fflush(err);
  return 1;
}
}  // namespace

int handOverPluginCommands(const std::vector<std::string>&, std::FILE*, std::FILE* err) {
  return NotYet(err, "larkpost plugin: the plugin developer commands are");
}

void handOverManualPage(std::string_view text) { cli::ManualPage = std::string(text); }

int handOverHeadless(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err) {
  return cli::RunHeadless(args, in, out, err);
}

void handOverImageProbe() {}

Result<std::shared_ptr<db::DB>> handOverOpenStore() { return db::Open(); }

void handOverCloseStore(const std::shared_ptr<db::DB>& store) {
  if (store) (void)store->Close();
}

void handOverChangelog(std::string_view) {}

void handOverPruneEmailExports() {}

}  // namespace lp::entry
