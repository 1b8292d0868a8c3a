// The styling layer: styled strings measured in display cells, colours and
// profiles, Style with joins and placement, the cell grid and regexps.
#pragma once

#include "tui/style/cellgrid.h"
#include "tui/style/color.h"
#include "tui/style/graphemes.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
