#pragma once
// Quick-deck actions on the desktop: media and volume through the desktop's own tools with a
// multimedia key as fallback, everything else as a key chord on the virtual keyboard.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/runner/bridge/kestrune_bridge_messages.h"
#include "linux/runner/linux_bridge/command_runner.h"
#include "linux/runner/linux_bridge/system_telemetry.h"
#include "linux/runner/linux_bridge/uinput_pad_backend.h"

namespace kestrune_bridge {

// The values of the bridge's deck action enumeration.
enum class DeckActionType : int64_t {
  kMediaPlayPause = 0,
  kMediaNextTrack = 1,
  kMediaPreviousTrack = 2,
  kVolumeUp = 3,
  kVolumeDown = 4,
  kVolumeMute = 5,
  kDiscordMicMute = 6,
  kTakeScreenshot = 7,
  kSaveInstantReplay = 8,
  kToggleRecording = 9,
  kSteamOverlay = 10,
  kAltTabWindow = 11,
  kShowDesktop = 12,
  kQuickSaveF5 = 13,
  kQuickLoadF9 = 14,
  kCustomShortcut = 15,
};

struct DeckActionRequest {
  int64_t action_type = 0;  // as sent; values outside the enumeration are refused
  std::optional<std::string> custom_key_code;
  bool ctrl_modifier = false;
  bool alt_modifier = false;
  bool shift_modifier = false;
  bool meta_modifier = false;
};
// A copy of the bridge message's fields, so the action can run off the main thread; nothing for
// a null request.
std::optional<DeckActionRequest> DeckActionRequestFrom(KestruneBridgeNativeDeckActionRequest* request);

struct KeyChord {
  std::vector<uint16_t> modifiers;  // in press order
  uint16_t key = 0;
};
// The chord an action types (the fallback of the media and volume actions); nothing for an
// action type outside the enumeration. A custom shortcut whose key name is unknown gives key 0.
std::optional<KeyChord> DeckActionChord(const DeckActionRequest& request);

// What the actions act on. The runner starts the media-player tool; telemetry changes volume
// and mute and is refreshed afterwards. A missing backend makes every action fail.
struct DeckActionTargets {
  std::shared_ptr<UinputPadBackend> backend;
  std::shared_ptr<SystemTelemetry> telemetry;
  std::shared_ptr<CommandRunner> commands = SystemCommandRunner();
};

inline constexpr std::chrono::milliseconds kMediaCommandTimeout{3000};

// Blocks for the tools and the chord's hold: call it off the main thread.
bool ExecuteLinuxDeckAction(const std::optional<DeckActionRequest>& request, const DeckActionTargets& targets);

}  // namespace kestrune_bridge
