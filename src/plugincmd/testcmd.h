// Pieces of `plugin test` that its tests reach directly.
#pragma once

#include <string_view>

#include "base/error.h"
#include "plugin/annotations.h"

namespace lp::plugincmd {

// The message sent to message.metadata when no --metadata file is given.
plugin::MessageMetadata SampleMessage();

// The first JSON value of a --metadata file, decoded strictly (members the
// record lacks are errors); what follows it is not read.
Result<plugin::MessageMetadata> DecodeMetadataFixture(std::string_view text);

}  // namespace lp::plugincmd
