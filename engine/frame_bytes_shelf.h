// The second screen's encoded pictures go from the host's capture worker to the application beside
// the capture's answer instead of inside it. A picture is a few hundred kilobytes, 60 times a
// second: inside the bridge message it was copied into the message object, encoded into the reply
// and decoded again on the UI thread, and every freed copy gave pages back to the kernel, whose
// shootdowns stopped every processor running a thread of the program. The worker moves the bytes
// onto this shelf under the frame's hash and answers with a small message without them; the
// application moves them off again by that hash. The shelf holds the newest few pictures (as
// many as captures may run side by side, and some more): an older one nobody took makes room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrune::engine {

// The pictures the shelf holds at most.
inline constexpr size_t kShelvedFramesAtMost = 4;

// Puts a captured frame's encoded bytes on the shelf under its hash (replacing a picture of the
// same hash, which is the same picture at the same settings). Any thread.
void ShelveCapturedFrameBytes(int64_t frameHash, std::vector<uint8_t> bytes);
// Takes the bytes shelved under `frameHash`; nothing when none are (the others stay). Any thread.
std::optional<std::vector<uint8_t>> TakeShelvedFrameBytes(int64_t frameHash);

}  // namespace kestrune::engine
