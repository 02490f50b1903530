/*
 * Joins the second-screen service to the pairing room in both directions. Outgoing data leaves the
 * service through a transport adapter that calls the room's callbacks, while phone touches,
 * disconnects and viewer requests are passed from here into the service. Changes of the stylus
 * target are reported to the room as snapshots arrive. The service is held by reference and must
 * outlive this link.
 */
#include "app/core/pairing/second_screen_link.h"

#include "app/core/second_screen/second_screen_service.h"

namespace kestrune {

class SecondScreenLink::Transport final : public SecondScreenRoomTransport {
 public:
  explicit Transport(RoomSide room) : room_(std::move(room)) {}
  void sendRawDatagram(int playerNumber, const std::vector<uint8_t>& bytes) override {
    room_.sendRawDatagram(playerNumber, bytes);
  }
  void sendFrameDatagrams(const std::vector<int>& players, FrameDatagrams datagrams) override {
    room_.sendFrameDatagrams(players, std::move(datagrams));
  }
  std::optional<std::string> sessionKey() const override { return room_.sessionKey(); }
  std::set<int> connectedPlayerNumbers() const override { return room_.connectedPlayerNumbers(); }

 private:
  RoomSide room_;
};

// The stylus callback is taken out of `room` first, since the body then moves the rest into the
// transport.
SecondScreenLink::SecondScreenLink(SecondScreenService& service, RoomSide room)
    : service_(service), stylusTargetChanged_(std::move(room.stylusTargetChanged)) {
  transport_ = std::make_unique<Transport>(std::move(room));
  service_.attachRoomTransport(transport_.get());
  // Without a callback nothing is published or subscribed, so publishStylusTarget may call it
  // unchecked. The direct call reports the current target without waiting for a snapshot.
  if (stylusTargetChanged_) {
    publishStylusTarget();
    snapshotSubscription_ = service_.snapshotStream().listen([this](const SecondScreenSnapshot&) { publishStylusTarget(); });
  }
}

void SecondScreenLink::publishStylusTarget() {
  // The newest snapshot, not the delivered one: deliveries trail the service by a loop turn.
  StylusTarget target = SecondScreenService::stylusTargetOf(service_.currentSnapshot());
  if (publishedTarget_ == target) return;
  // Stored before the callback runs, so a nested call with the same target returns early.
  publishedTarget_ = target;
  stylusTargetChanged_(target);
}

// The service holds a raw pointer to transport_, so it is detached before the members are
// destroyed.
SecondScreenLink::~SecondScreenLink() { service_.attachRoomTransport(nullptr); }

void SecondScreenLink::broadcastStateToPhones(std::optional<int> playerNumber) {
  service_.broadcastStateToPhones(playerNumber);
}

void SecondScreenLink::handlePlayerTouch(int playerNumber, const DsuTouchPoint& touch) {
  service_.handlePlayerTouch(playerNumber, touch);
}

void SecondScreenLink::handlePlayerDisconnected(int playerNumber) { service_.handlePlayerDisconnected(playerNumber); }

SecondScreenLink::ViewerChange SecondScreenLink::handleViewerControl(
    int playerNumber, bool viewing, std::optional<SecondScreenQualityProfile> profile,
    std::optional<SecondScreenAspectRatioPreset> aspect) {
  // A copy, taken before the service handles the message, so the old state remains for comparison.
  const SecondScreenSnapshot before = service_.currentSnapshot();
  const bool wasViewer = before.isActiveViewer(playerNumber);
  const bool profileDiffers = profile && *profile != before.qualityProfile;
  const bool aspectDiffers = aspect && *aspect != before.aspectRatioPreset;
  LanSecondScreenControlMessage message;
  message.playerNumber = playerNumber;
  message.isViewing = viewing;
  message.qualityProfile = profile;
  message.aspectRatioPreset = aspect;
  service_.handleMobileControlMessage(message);
  const SecondScreenSnapshot& after = service_.currentSnapshot();
  ViewerChange change;
  change.opened = !wasViewer && viewing;
  // Opening takes precedence: a new viewer who also asks for another profile counts as opened
  // only. One already watching at 30 FPS who asks for 60 gives configChanged and a summary
  // starting "60 FPS".
  change.configChanged = !change.opened && (profileDiffers || aspectDiffers);
  const SecondScreenQualityProfile shownProfile = profile.value_or(after.qualityProfile);
  const SecondScreenAspectRatioPreset shownAspect = aspect.value_or(after.aspectRatioPreset);
  change.summary = std::to_string(shownProfile.fps()) + " FPS \u00B7 " + std::string(shownAspect.label());
  return change;
}

// The room's layout, theme and profile pushes also draw their numbers here, from one shared
// counter.
std::int64_t SecondScreenLink::nextLanSequence() { return LanSequenceCounter::shared().next(); }

}  // namespace kestrune
