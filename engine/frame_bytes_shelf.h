// The second screen's encoded pictures go from the host's capture worker to the application beside
// the capture's answer instead of inside it. A picture is a few hundred kilobytes, 60 times a
// second: inside the bridge message it was copied into the message object, encoded into the reply
// and decoded again on the UI thread, and every freed copy gave pages back to the kernel, whose
// shootdowns stopped every processor running a thread of the program. The worker moves the bytes
// onto this shelf under the frame's hash and answers with a small message without them; the
// application moves them off again by that hash. One capture runs at a time, so one place is
// enough: a newer picture replaces one nobody took.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrune::engine {

// Puts a captured frame's encoded bytes on the shelf under its hash. Any thread.
void ShelveCapturedFrameBytes(int64_t frameHash, std::vector<uint8_t> bytes);
// Takes the bytes shelved under `frameHash`; nothing when the shelf is empty or holds another
// frame's (which stay). Any thread.
std::optional<std::vector<uint8_t>> TakeShelvedFrameBytes(int64_t frameHash);

}  // namespace kestrune::engine
