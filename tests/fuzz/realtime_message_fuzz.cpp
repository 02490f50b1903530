// Frames of the backend's realtime socket come from a server we do not run: decoding refuses what
// is not a frame without crashing, and a decoded frame encodes to one that decodes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/src/cloud/realtime_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrune::RealtimeMessage;
  const auto message = RealtimeMessage::decode(std::string(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  (void)message->replyStatus();
  const auto again = RealtimeMessage::decode(message->encode());
  if (!again || again->topic != message->topic || again->event != message->event || again->ref != message->ref ||
      again->joinRef != message->joinRef) {
    std::abort();
  }
  return 0;
}
