// What a finished compose hands to sending. Kept apart from the send state
// so that the compose record (which the send state holds) can name it.
#pragma once

#include <chrono>

#include "config/config.h"
#include "smtp/outgoing.h"

namespace lp::ui {

// Compose asks for a message to be queued; a zero ScheduledAt means after
// the send delay.
struct SendQueuedMsg {
  config::AccountConfig Account;
  smtp::OutgoingMessage Msg;
  std::chrono::system_clock::time_point ScheduledAt{};
  bool Sign = false;
  bool Encrypt = false;
};

}  // namespace lp::ui
