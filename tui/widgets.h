// Ready-made widgets: key bindings, text input, viewport, list, spinner,
// file picker.
#pragma once

#include "tui/widgets/filepicker.h"
#include "tui/widgets/keybinding.h"
#include "tui/widgets/list.h"
#include "tui/widgets/spinner.h"
#include "tui/widgets/textinput.h"
#include "tui/widgets/viewport.h"
