/*
 * Send passes on the first answer and refuses later ones; the destructor answers empty if none was
 * given.
 */
#include "engine/binary_messenger.h"

#include <glib.h>

namespace kestrune::engine {

BinaryReply::BinaryReply(Deliver deliver) : deliver_(std::move(deliver)) {}

BinaryReply::~BinaryReply() {
  if (!answered_) Send(Bytes());
}

bool BinaryReply::Send(Bytes response) {
  if (answered_) {
    g_log("kestrune-engine", G_LOG_LEVEL_WARNING, "a reply was sent twice; the second is ignored");
    return false;
  }
  answered_ = true;
  // Moved out and cleared before the call, so the callback's captures go when Send returns, even
  // if the handle lives on.
  Deliver deliver = std::move(deliver_);
  deliver_ = nullptr;
  if (deliver) deliver(std::move(response));
  return true;
}

BinaryMessenger::~BinaryMessenger() = default;

std::string UnhandledChannelMessage(const std::string& channel) {
  return "Unable to establish connection on channel: \"" + channel + "\".";
}

}  // namespace kestrune::engine
