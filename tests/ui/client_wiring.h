// The full-screen client's wiring for tests that drive its keys, mouse,
// overlays and screens: built once for the test program, as the entry
// builds it once for the client.
#pragma once

#include <memory>
#include <stdexcept>

#include "ui/model/model.h"
#include "ui/model/wiring.h"

namespace lp::ui::testing {

inline std::shared_ptr<const ClientWiring> fullClientWiring() {
  static const std::shared_ptr<const ClientWiring> wiring = [] {
    auto built = BuildClientWiring();
    if (!built) throw std::runtime_error(built.error().text());
    return *built;
  }();
  return wiring;
}

// m with the client's wiring in place of the basic one.
inline void wireClient(Model& m) { m.wiring = fullClientWiring(); }

}  // namespace lp::ui::testing
