// Every datagram on the room socket passes this decoder first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/src/protocol/quick_deck_models.h"

// Takes input that decodes as a config push, encodes it again from the decoded parts and runs the
// result through both decoders.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  auto object = QuickDeckProtocolCodec::tryDecodeControlDatagram({data, size});
  if (!object) return 0;
  auto deck = QuickDeckProtocolCodec::tryDecodeConfigPush(*object);
  if (!deck) return 0;
  std::vector<nlohmann::ordered_json> buttons;
  for (const auto& b : deck->buttons) buttons.push_back(b.toProtocolJson());
  const auto bytes = QuickDeckProtocolCodec::encodeConfigPush(buttons, deck->live, deck->roomKey);
  auto again = QuickDeckProtocolCodec::tryDecodeControlDatagram(bytes);
  // Checks that both decoders accept the encoder's output; the decoded values are not compared.
  if (!again || !QuickDeckProtocolCodec::tryDecodeConfigPush(*again)) std::abort();
  return 0;
}
