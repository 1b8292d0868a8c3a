// Sync lives in src/ui/sync; this name is kept for code that includes it.
#pragma once

#include "ui/sync/accounts.h"
#include "ui/sync/sync.h"
