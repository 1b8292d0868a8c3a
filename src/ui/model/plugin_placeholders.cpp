// Stand-ins for the plugin screens' result handlers while those screens
// are not part of the build. Nothing in such a build runs a plugin, opens
// the catalog or decodes PGP mail, so none of these results arrives; if
// one does, it changes nothing.
#include "ui/model/plugin_msgs.h"

namespace lp::ui {

tui::Cmd handlePGPDecoded(Model&, int64_t, const std::shared_ptr<const pgpView>&, const std::optional<Error>&) {
  return {};
}

}  // namespace lp::ui
