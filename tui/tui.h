// The terminal platform layer: the event loop (runtime.h), styled text and
// layout (style.h) and widgets (widgets.h). Namespace tui.
#pragma once

#include "tui/runtime.h"
#include "tui/style.h"
#include "tui/widgets.h"
