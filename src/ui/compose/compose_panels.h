// The panels that live inside compose (spell check, templates): their
// entry points as compose's key handler and hint block call them.
#pragma once

#include "ui/compose/spell_panel.h"
#include "ui/compose/templates_panel.h"
