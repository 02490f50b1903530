// The two LAN control messages of the second screen:
//  - "second_screen_state", desktop to phone: what is shared and how; written by the desktop;
//  - "second_screen_ctrl", phone to desktop: the phone opens or closes its viewer and may ask for
//    another quality profile or aspect.
// Both are single JSON objects without whitespace; the phone relies on the key order below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/second_screen/second_screen_aspect_ratio_preset.h"
#include "core/src/second_screen/second_screen_quality_profile.h"

namespace kestrune {

struct LanSecondScreenStateMessage {
  std::string key;  // room key; left out of the datagram when empty
  bool available = false;
  bool active = false;
  std::string windowTitle;
  std::string ownerApp;
  std::int64_t sourceWidth = 0;
  std::int64_t sourceHeight = 0;
  SecondScreenAspectRatioPreset aspectRatioPreset;
  SecondScreenQualityProfile qualityProfile;
  std::vector<int> targetPlayerNumbers;  // left out when empty (= every player)
  std::int64_t seq = 0;
  friend bool operator==(const LanSecondScreenStateMessage&, const LanSecondScreenStateMessage&) = default;
};

struct LanSecondScreenControlMessage {
  std::string key;
  std::optional<std::int64_t> seq;
  int playerNumber = 1;  // 1..8
  bool isViewing = false;
  std::optional<SecondScreenQualityProfile> qualityProfile;        // none: keep the current one
  std::optional<SecondScreenAspectRatioPreset> aspectRatioPreset;  // none: keep the current one
  friend bool operator==(const LanSecondScreenControlMessage&, const LanSecondScreenControlMessage&) = default;
};

namespace lan_second_screen {

inline constexpr const char* kStateType = "second_screen_state";
inline constexpr const char* kControlType = "second_screen_ctrl";

// Keys in order: "t", "k" (if set), "av", "act", "wt", "app", "sw", "sh", "ar", "qp", "tp" (if
// any), "seq". Text that is not valid UTF-8 is written with replacement characters.
std::vector<std::uint8_t> encodeState(const LanSecondScreenStateMessage& message);

// Reads a "second_screen_ctrl" object (already parsed): "p" any number, truncated and clamped
// into 1..8, default 1; "v" true only for JSON true; "qp"/"ar" a text by name, anything else none;
// "k" a text or the empty text; "seq" a number or none. Nullopt when the object is not of that
// type, and when "qp" or "ar" names no value: a request the desktop does not understand changes
// nothing rather than switching to a default.
std::optional<LanSecondScreenControlMessage> decodeControl(const nlohmann::ordered_json& object);

}  // namespace lan_second_screen
}  // namespace kestrune
