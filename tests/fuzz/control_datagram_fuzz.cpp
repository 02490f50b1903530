// Every datagram on the room socket that starts with "{" goes through the control message decoder.
// Besides not crashing, what the desktop would write back from a decoded message must read back as
// the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/src/protocol/lan_control_protocol.h"

namespace {

using namespace kestrune;
using C = LanControlProtocolCodec;

// Aborts unless the bytes decode, hold the same message type and compare equal to the original. An
// abort is what the fuzzer records as a failure.
template <typename M>
void expectRoundTrip(const M& original, const std::vector<std::uint8_t>& bytes) {
  auto again = C::tryDecode(bytes);
  // The order matters: each test guards the dereference in the next one.
  if (!again || !again->as<M>() || !(*again->as<M>() == original)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = C::tryDecode({data, size});
  // Refusing the input is a valid outcome, so there is nothing more to check.
  if (!message) return 0;
  if (const auto* m = message->as<LanControlDeckConfigPushMessage>()) {
    std::vector<nlohmann::ordered_json> buttons;
    for (const auto& b : m->deck.buttons) buttons.push_back(b.toProtocolJson());
    // The buttons are turned back into JSON because the encoder takes them in that form. This
    // branch asks only that the result decodes as a config push again and does not compare the
    // fields.
    auto again = C::tryDecode(QuickDeckProtocolCodec::encodeConfigPush(buttons, m->deck.live, m->key));
    if (!again || !again->as<LanControlDeckConfigPushMessage>()) std::abort();
  } else if (const auto* m = message->as<LanControlAckMessage>()) {
    expectRoundTrip(*m, C::encodeAck(m->ackSeq, m->ackedType, m->key));
  } else if (const auto* m = message->as<LanControlJoinedNoticeMessage>()) {
    auto expected = *m;
    // The encoder needs a number, but a decoded notice may have none. A missing seq becomes 1 on
    // both sides of the comparison, while a seq of 7 stays 7.
    expected.seq = m->seq.value_or(1);
    expectRoundTrip(expected, C::encodeJoinedNotice(m->layout, m->persona, m->hostName, m->virtualGamepadEnabled,
                                                    m->message, m->playerNumber, *expected.seq, m->key));
  } else if (const auto* m = message->as<LanHostBeaconMessage>()) {
    auto expected = *m;
    // The beacon encoder is given neither a player limit nor a seq, so those two fields cannot
    // survive. A beacon read with a limit of 4 and seq 3 is expected back with 8 and no seq.
    expected.maxPlayers = 8;
    expected.seq.reset();
    expectRoundTrip(expected, C::encodeHostBeacon(m->persona, m->connectedPlayers, m->hostIp, m->hostName,
                                                  m->virtualGamepadEnabled, m->roomPort, m->key));
  } else if (const auto* m = message->as<LanDirectInviteMessage>()) {
    auto expected = *m;
    // The same default as for the joined notice: the encoder gets *expected.seq, so it must be set
    // first.
    expected.seq = m->seq.value_or(1);
    expectRoundTrip(expected, C::encodeDirectInvite(m->hostIps, m->hostName, m->preferredSlot, m->roomPort,
                                                    *expected.seq, m->key));
  } else if (const auto* m = message->as<LanSecondScreenStateMessage>()) {
    auto expected = *m;
    // The encoder receives both sizes cast to int, so the expected copy gets the same cast.
    // Otherwise a size with a fraction would count as a mismatch.
    expected.sourceWidth = static_cast<int>(m->sourceWidth);
    expected.sourceHeight = static_cast<int>(m->sourceHeight);
    expectRoundTrip(expected, C::encodeSecondScreenState(m->aspectRatioPreset, m->active, m->available, m->ownerApp,
                                                         m->qualityProfile, m->seq, m->key,
                                                         static_cast<int>(m->sourceHeight),
                                                         static_cast<int>(m->sourceWidth), m->targetPlayerNumbers,
                                                         m->windowTitle));
  }
  return 0;
}
