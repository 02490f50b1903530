#pragma once
// The second screen: streams one desktop window as JPEG frames to the phones that open their
// viewer, and turns their stylus touches back into clicks and drags inside that window.
//
// It captures through NativeBridgeService, cuts frames into KTKV datagrams and reaches the phones
// only through the room transport that the pairing room attaches. Everything runs on the main
// loop; the awaits on the host (capture, stylus) are the only interleaving points.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/bridge/native_bridge_service.h"
#include "app/core/platform/clock.h"
#include "app/core/platform/timer_scheduler.h"
#include "app/core/second_screen/stylus_tracker.h"
#include "app/core/state/broadcast_stream.h"
#include "core/src/dsu/dsu_models.h"
#include "core/src/protocol/lan_second_screen_messages.h"
#include "core/src/protocol/lan_sequence_counter.h"
#include "core/src/second_screen/second_screen_aspect_ratio_preset.h"
#include "core/src/second_screen/second_screen_quality_profile.h"

namespace kestrune {

using app::SecondScreenTouchMode;
using app::StylusPhase;

// The immutable picture of the second screen.
struct SecondScreenSnapshot {
  std::vector<CapturableWindowInfo> availableWindows;
  std::optional<CapturableWindowInfo> selectedWindow;
  SecondScreenQualityProfile qualityProfile = SecondScreenQualityProfile::balanced30Fps;
  SecondScreenAspectRatioPreset aspectRatioPreset = SecondScreenAspectRatioPreset::autoAspect;
  SecondScreenTouchMode touchMode = SecondScreenTouchMode::windowStylusClick;
  std::vector<int> targetPlayerNumbers;  // sorted, 1..8; empty = every player
  std::vector<int> activeViewerSlots;    // players whose viewer is open, in the order they opened it
  bool isDesktopPreviewOpen = false;
  bool isActivelyCapturing = false;
  int64_t sourceWidth = 0;  // 0 = unknown
  int64_t sourceHeight = 0;
  int encodedFps = 0;  // frame rate of the running capture timer; 0 when stopped
  // How many steps below the profile the captures run because frames did not fit into one
  // datagram burst (256 fragments); 0 = the profile as it is.
  int frameSizeReductionLevel = 0;
  // The title of the shared window when sharing ended because that window closed; empty once
  // another window is shared or sharing is stopped by hand.
  std::string closedSharedWindowTitle;

  bool isPlayerTargeted(int playerNumber) const;
  bool isActiveViewer(int playerNumber) const;

  // A selected window counts by id and title only: a window that was resized is the same window.
  bool operator==(const SecondScreenSnapshot& other) const;
};

// What the pairing room lends the second screen. The room keeps it alive while attached.
class SecondScreenRoomTransport {
 public:
  virtual ~SecondScreenRoomTransport() = default;
  // One raw datagram to one player's phone (the room drops it when the player has no address).
  virtual void sendRawDatagram(int playerNumber, const std::vector<uint8_t>& bytes) = 0;
  // A frame's fragments to each of `players`' phones, in order. The room sends them off the
  // caller's thread; the datagrams are shared, never copied.
  using FrameDatagrams = std::shared_ptr<const std::vector<std::vector<uint8_t>>>;
  virtual void sendFrameDatagrams(const std::vector<int>& players, FrameDatagrams datagrams) = 0;
  // The current pairing session key, if the room has one.
  virtual std::optional<std::string> sessionKey() const = 0;
  // Players whose slot is connected.
  virtual std::set<int> connectedPlayerNumbers() const = 0;
};

class SecondScreenService {
 public:
  static constexpr std::chrono::microseconds kResendInterval{250000};
  static constexpr std::chrono::microseconds kPreviewInterval{100000};
  static constexpr std::chrono::milliseconds kWindowListRetryDelay{120};
  // While the desktop preview (the dialog) is open the window list is read again this often, so
  // windows that open or close show up without a refresh by hand.
  static constexpr std::chrono::milliseconds kWindowListFollowInterval{1000};
  static constexpr int kMaxFrameSizeReductionLevel = 8;
  // Below the profile, captures step back up one level after this many fresh frames in a row
  // that fit with room to spare (at most half the largest frame). A step up that overflows at
  // once doubles the run the next one needs, up to kMaxStepUpBackoff times this.
  static constexpr int kFramesBeforeSteppingUp = 60;
  static constexpr int kMaxStepUpBackoff = 16;

  // `bridge`, `clock`, `timers` and `sequence` must outlive the service.
  SecondScreenService(NativeBridgeService& bridge, const Clock& clock, TimerScheduler& timers,
                      LanSequenceCounter& sequence = LanSequenceCounter::shared());
  ~SecondScreenService();
  SecondScreenService(const SecondScreenService&) = delete;
  SecondScreenService& operator=(const SecondScreenService&) = delete;

  const SecondScreenSnapshot& currentSnapshot() const { return snapshot_; }
  BroadcastStream<SecondScreenSnapshot>& snapshotStream() { return snapshotStream_; }
  // The latest JPEG for the desktop preview (null when none), replaced at most ten times a second.
  std::shared_ptr<const std::vector<uint8_t>> previewFrame() const { return previewFrame_; }
  BroadcastStream<std::shared_ptr<const std::vector<uint8_t>>>& previewFrameChanges() { return previewChanges_; }

  // The room attaches itself once; nullptr detaches (the room does so before it goes away).
  void attachRoomTransport(SecondScreenRoomTransport* transport) { transport_ = transport; }

  // Reloads the window list; one retry after 120 ms when the host gives nothing and nothing is
  // known yet. A list that comes back empty keeps a non-empty old one.
  void refreshAvailableWindows(std::function<void(const std::vector<CapturableWindowInfo>&)> done = nullptr);
  // Shares `window`: picks the aspect and touch mode its name suggests and starts capturing when
  // someone watches. A touch that is down in the previously shared window is lifted first.
  void selectWindow(const CapturableWindowInfo& window);
  // Stops sharing; every touch that is down is lifted in the window that was shared. `done` runs
  // once those releases are answered.
  void stopSharing(std::function<void()> done = nullptr);

  void setQualityProfile(SecondScreenQualityProfile profile);
  void setAspectRatioPreset(SecondScreenAspectRatioPreset preset);
  void setTouchMode(SecondScreenTouchMode mode);
  // Numbers are clamped into 1..8, deduplicated and sorted; an empty list means every player.
  // Players left out have their touches lifted.
  void setTargetPlayerNumbers(const std::vector<int>& playerNumbers);
  void setDesktopPreviewOpen(bool open);

  // A phone opened or closed its viewer, possibly asking for another profile or aspect.
  void handleMobileControlMessage(const LanSecondScreenControlMessage& message);
  // Touch 1 of a pad frame from `playerNumber`. Injected into the shared window only for an
  // active, targeted viewer while the touch mode is window click. `done` runs when the injection
  // this call started (if any) has been answered.
  void handlePlayerTouch(int playerNumber, const DsuTouchPoint& touch, std::function<void()> done = nullptr);
  void handlePlayerDisconnected(int playerNumber);
  // Sends "second_screen_state" to every connected player, or to `specificPlayerNumber` only.
  void broadcastStateToPhones(std::optional<int> specificPlayerNumber = std::nullopt);

  // One capture step (the capture loop runs it too). `done` runs when the step is over.
  void captureTickOnce(std::function<void()> done = nullptr);

  // The capture period of a profile: 1 / fps to the microsecond (16,667 µs at 60), clamped to
  // 16..100 ms. Captures are due on that grid: the next one period after the previous was due,
  // however long the previous one took, so the rate is the profile's own.
  static std::chrono::microseconds capturePeriodFor(SecondScreenQualityProfile profile);
  // Who may click into which window under `snapshot`.
  static StylusTarget stylusTargetOf(const SecondScreenSnapshot& snapshot);
  // Aspect and touch mode that a window's names suggest.
  static SecondScreenAspectRatioPreset aspectPresetForWindow(const CapturableWindowInfo& window);
  static SecondScreenTouchMode touchModeForWindow(const CapturableWindowInfo& window);
  // The capture request of a profile after `level` size reductions.
  static SecondScreenCaptureConfig captureConfigFor(SecondScreenQualityProfile profile, int level, int64_t windowId,
                                                    int64_t previousFrameHash);

  // The id after `frameId`: ids run 1..4294967295 and wrap to 1, since the phone reads 0 as none.
  static uint32_t advanceFrameId(uint32_t frameId) { return frameId == UINT32_MAX ? 1 : frameId + 1; }

 private:
  using Instant = std::chrono::microseconds;

  void updateSnapshot(SecondScreenSnapshot next);
  std::vector<int> resolveActiveTargetedViewers() const;
  void reconcileCaptureLoopState(bool forceRestartTimer = false);
  // Starts the capture that is due, if none runs, and waits for the next due time. A due time that
  // passes while a capture runs (`fromTimer`) is taken up as soon as that capture ends.
  void pumpCaptureLoop(bool fromTimer = false);
  void stopCaptureLoop();
  // Stops sharing because the shared window is gone, and says so in the snapshot.
  void endShareOfClosedWindow(std::function<void()> done);
  void onCaptured(int64_t windowId, std::optional<CapturedWindowFrame> frame, std::function<void()> done);
  void sendLastFrameTo(const std::vector<int>& viewers);
  void resetFrameState();
  void setPreviewFrame(std::shared_ptr<const std::vector<uint8_t>> frame);
  void inject(const StylusStroke& stroke, std::function<void()> done);
  void runMoveLoop(int playerNumber, std::function<void()> done);
  // The window lifts go to: the shared one, if any.
  std::optional<int64_t> sharedWindowId() const;
  void releaseStylusForPlayer(int playerNumber);
  // Forgets every touch; the lifts of those that were down, to send with liftInOrder.
  std::shared_ptr<const std::vector<StylusStroke>> takeAllStylusLifts();
  void liftInOrder(std::shared_ptr<const std::vector<StylusStroke>> lifts, size_t index, std::function<void()> done);
  std::function<void()> guard(std::function<void()> body);

  NativeBridgeService& bridge_;
  const Clock& clock_;
  TimerScheduler& timers_;
  LanSequenceCounter& sequence_;
  BroadcastStream<SecondScreenSnapshot> snapshotStream_;
  BroadcastStream<std::shared_ptr<const std::vector<uint8_t>>> previewChanges_;
  std::shared_ptr<const std::vector<uint8_t>> previewFrame_;
  SecondScreenSnapshot snapshot_;
  SecondScreenRoomTransport* transport_ = nullptr;
  TimerHandle captureTimer_;
  bool captureLoopRunning_ = false;
  bool captureDueWhileBusy_ = false;
  Instant nextCaptureDue_{0};
  std::vector<TimerHandle> windowRetryTimers_;  // one per refresh waiting for its retry
  TimerHandle windowFollowTimer_;
  bool captureInFlight_ = false;
  uint32_t nextFrameId_ = 1;
  int64_t lastFrameHash_ = 0;
  // Stepping back up after oversize frames (see kFramesBeforeSteppingUp).
  int fittingRun_ = 0;
  int runLevel_ = 0;  // the reduction level the run was counted at
  int stepUpAfter_ = kFramesBeforeSteppingUp;
  bool justSteppedUp_ = false;
  SecondScreenRoomTransport::FrameDatagrams lastFrameDatagrams_;
  std::optional<Instant> lastDatagramsSentAt_;
  std::optional<Instant> lastPreviewAt_;
  StylusTracker stylus_;
  std::set<int> stylusMovesInFlight_;
  std::map<int, StylusStroke> pendingStylusMoves_;  // the newest move waiting behind one in flight
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
