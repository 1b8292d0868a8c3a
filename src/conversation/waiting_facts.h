// The waiting test over lean rows whose senders the caller has already
// worked out, for readers that only need to know which conversations wait
// (a count, or whether a thread waits), not on whom.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "conversation/conversation.h"

namespace lp::conversation {

struct WaitingFacts {
  ThreadRow Thread;
  bool Counts = false;  // not a draft, and from a meaningful sender
  bool Mine = false;    // from one of the user's addresses
  std::string_view To, CC;  // read of the user's own messages only
};

// The positions of the user's messages that conversations wait on, as
// ComputeWaiting finds them, in no particular order.
std::vector<size_t> WaitingPositionsOf(std::span<const WaitingFacts> rows, const AddressSet& own,
                                       const KeySet& stopped, const KeySet& snoozedThreads, db::Time since);

}  // namespace lp::conversation
