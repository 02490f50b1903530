#pragma once
// The room's side of the second screen: what it lends the engine (sending to a player, the
// session key, who is connected) and the few calls it makes into it. Kept in one unit so the
// room's other files do not depend on the engine's message types.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/core/second_screen/stylus_tracker.h"
#include "app/core/state/stream_subscription.h"
#include "core/src/dsu/dsu_models.h"
#include "core/src/second_screen/second_screen_aspect_ratio_preset.h"
#include "core/src/second_screen/second_screen_quality_profile.h"

namespace kestrune {

class SecondScreenService;

class SecondScreenLink {
 public:
  struct RoomSide {
    std::function<void(int playerNumber, std::span<const std::uint8_t> bytes)> sendRawDatagram;
    // A frame's fragments to several phones, sent off the UI thread.
    std::function<void(const std::vector<int>& playerNumbers,
                       std::shared_ptr<const std::vector<std::vector<std::uint8_t>>> datagrams)>
        sendFrameDatagrams;
    std::function<std::optional<std::string>()> sessionKey;
    std::function<std::set<int>()> connectedPlayerNumbers;
    // Where touches may click, whenever that changes (and once at the start), for the room's
    // network thread, which turns touches into strokes itself while the host takes them.
    std::function<void(const StylusTarget&)> stylusTargetChanged;
  };
  // What the room needs to tell the user after a phone's viewer request.
  struct ViewerChange {
    bool opened = false;         // the player was not an active viewer and now views
    bool configChanged = false;  // otherwise: the profile or the aspect differed
    std::string summary;         // "30 FPS · 4:3 (DS / 3DS)"
  };

  // Attaches the room for as long as the link lives.
  SecondScreenLink(SecondScreenService& service, RoomSide room);
  ~SecondScreenLink();
  SecondScreenLink(const SecondScreenLink&) = delete;
  SecondScreenLink& operator=(const SecondScreenLink&) = delete;

  void broadcastStateToPhones(std::optional<int> playerNumber = std::nullopt);
  void handlePlayerTouch(int playerNumber, const DsuTouchPoint& touch);
  void handlePlayerDisconnected(int playerNumber);
  ViewerChange handleViewerControl(int playerNumber, bool viewing, std::optional<SecondScreenQualityProfile> profile,
                                   std::optional<SecondScreenAspectRatioPreset> aspect);

  // The next value of the sequence counter the room and the second screen share.
  static std::int64_t nextLanSequence();

 private:
  class Transport;
  void publishStylusTarget();

  SecondScreenService& service_;
  std::unique_ptr<Transport> transport_;
  std::function<void(const StylusTarget&)> stylusTargetChanged_;
  std::optional<StylusTarget> publishedTarget_;
  StreamSubscription snapshotSubscription_;
};

}  // namespace kestrune
