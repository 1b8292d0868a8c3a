// Compose inside the client model: sizing the modal, the overlay body and
// the draft saved at exit.
#pragma once

#include <string>

#include "base/error.h"

namespace lp::ui {

struct ClientWiring;
struct Model;
struct Styles;

// Gives the header inputs and the body their sizes for the screen.
void sizeComposeModal(Model& m);
std::string composeOverlayBody(const Model& m, int w, int h, const Styles& st);
void addComposeOverlay(ClientWiring& wiring);
// Saves the open compose's edits as a draft (the program is ending).
Status saveComposeDraftOnExit(const Model& m);

}  // namespace lp::ui
