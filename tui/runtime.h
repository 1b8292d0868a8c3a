// The event-loop runtime: Program, messages and commands, keys and mouse,
// the input parser, the renderer and the terminal writer.
#pragma once

#include "tui/runtime/input_parser.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "tui/runtime/program.h"
#include "tui/runtime/renderer.h"
#include "tui/runtime/terminal.h"
