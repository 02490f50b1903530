#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-second-screen"

#include "app/core/second_screen/second_screen_service.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <cmath>
#include <utility>

#include "core/src/second_screen/ktkv_packet_codec.h"

namespace kestrune {

// ---- snapshot -------------------------------------------------------------------------------

bool SecondScreenSnapshot::isPlayerTargeted(int playerNumber) const {
  return targetPlayerNumbers.empty() ||
         std::find(targetPlayerNumbers.begin(), targetPlayerNumbers.end(), playerNumber) != targetPlayerNumbers.end();
}

bool SecondScreenSnapshot::isActiveViewer(int playerNumber) const {
  return std::find(activeViewerSlots.begin(), activeViewerSlots.end(), playerNumber) != activeViewerSlots.end();
}

bool SecondScreenSnapshot::operator==(const SecondScreenSnapshot& other) const {
  const auto sameSelection = [&] {
    if (selectedWindow.has_value() != other.selectedWindow.has_value()) return false;
    if (!selectedWindow) return true;
    return selectedWindow->windowId == other.selectedWindow->windowId &&
           selectedWindow->windowTitle == other.selectedWindow->windowTitle;
  };
  return availableWindows == other.availableWindows && sameSelection() && qualityProfile == other.qualityProfile &&
         aspectRatioPreset == other.aspectRatioPreset && touchMode == other.touchMode &&
         targetPlayerNumbers == other.targetPlayerNumbers && activeViewerSlots == other.activeViewerSlots &&
         isDesktopPreviewOpen == other.isDesktopPreviewOpen && isActivelyCapturing == other.isActivelyCapturing &&
         sourceWidth == other.sourceWidth && sourceHeight == other.sourceHeight && encodedFps == other.encodedFps &&
         frameSizeReductionLevel == other.frameSizeReductionLevel &&
         closedSharedWindowTitle == other.closedSharedWindowTitle;
}

// ---- static rules ---------------------------------------------------------------------------

std::chrono::microseconds SecondScreenService::capturePeriodFor(SecondScreenQualityProfile profile) {
  const long period = std::lround(1'000'000.0 / std::max(1, profile.fps()));
  return std::chrono::microseconds(std::clamp(period, 16'000L, 100'000L));
}

namespace {

std::string windowKey(const CapturableWindowInfo& window) {
  std::string key = window.ownerAppName + " " + window.windowTitle + " " + window.bundleOrExeId;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return key;
}

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// Emulators of two-screen handhelds show 4:3 screens; Cemu (Wii U) is 16:9 and reads touches
// itself over DSU, so clicking into its window would touch twice.
constexpr std::string_view kWideTouchOverDsu = "cemu";
constexpr std::array<std::string_view, 5> kFourByThreeEmulators = {"azahar", "lime3ds", "citra", "melonds",
                                                                   "desmume"};

// Steps of the fallback for frames too large for one burst: first less JPEG quality, then a
// smaller picture.
constexpr int kLowestFallbackQuality = 40;
constexpr int kQualityStep = 20;
constexpr int64_t kSmallestTarget = 64;

}  // namespace

SecondScreenAspectRatioPreset SecondScreenService::aspectPresetForWindow(const CapturableWindowInfo& window) {
  const std::string key = windowKey(window);
  if (contains(key, kWideTouchOverDsu)) return SecondScreenAspectRatioPreset::ratio16x9;
  for (std::string_view name : kFourByThreeEmulators) {
    if (contains(key, name)) return SecondScreenAspectRatioPreset::ratio4x3;
  }
  return SecondScreenAspectRatioPreset::autoAspect;
}

SecondScreenTouchMode SecondScreenService::touchModeForWindow(const CapturableWindowInfo& window) {
  return contains(windowKey(window), kWideTouchOverDsu) ? SecondScreenTouchMode::dsuTouchOnly
                                                       : SecondScreenTouchMode::windowStylusClick;
}

SecondScreenCaptureConfig SecondScreenService::captureConfigFor(SecondScreenQualityProfile profile, int level,
                                                                 int64_t windowId, int64_t previousFrameHash) {
  int64_t width = profile.targetWidth();
  int64_t height = profile.targetHeight();
  int64_t quality = profile.jpegQuality();
  for (int step = 0; step < level; ++step) {
    if (quality > kLowestFallbackQuality) {
      quality = std::max<int64_t>(kLowestFallbackQuality, quality - kQualityStep);
    } else {
      width = std::max(kSmallestTarget, width * 3 / 4);
      height = std::max(kSmallestTarget, height * 3 / 4);
    }
  }
  return SecondScreenCaptureConfig{windowId, width, height, quality, previousFrameHash};
}

// ---- life -----------------------------------------------------------------------------------

SecondScreenService::SecondScreenService(NativeBridgeService& bridge, const Clock& clock, TimerScheduler& timers,
                                         LanSequenceCounter& sequence)
    : bridge_(bridge), clock_(clock), timers_(timers), sequence_(sequence) {}

SecondScreenService::~SecondScreenService() { *alive_ = false; }

std::function<void()> SecondScreenService::guard(std::function<void()> body) {
  return [alive = std::weak_ptr<bool>(alive_), body = std::move(body)] {
    const auto token = alive.lock();
    if (token && *token && body) body();
  };
}

void SecondScreenService::updateSnapshot(SecondScreenSnapshot next) {
  // A touch that may no longer click (its viewer closed, the window or mode changed) is lifted
  // where it was down; the button would stay pressed otherwise, since its own lift is ignored.
  auto lifts = stylus_.retarget(stylusTargetOf(snapshot_), stylusTargetOf(next));
  for (const StylusStroke& lift : lifts) pendingStylusMoves_.erase(lift.playerNumber);
  if (!lifts.empty()) liftInOrder(std::make_shared<const std::vector<StylusStroke>>(std::move(lifts)), 0, nullptr);
  snapshot_ = std::move(next);
  snapshotStream_.add(snapshot_);
}

void SecondScreenService::setPreviewFrame(std::shared_ptr<const std::vector<uint8_t>> frame) {
  previewFrame_ = std::move(frame);
  previewChanges_.add(previewFrame_);
}

void SecondScreenService::resetFrameState() {
  lastFrameHash_ = 0;
  lastFrameDatagrams_.reset();
  lastPreviewAt_.reset();
  lastDatagramsSentAt_.reset();
  if (previewFrame_) setPreviewFrame(nullptr);
}

std::vector<int> SecondScreenService::resolveActiveTargetedViewers() const {
  std::vector<int> viewers;
  for (int player : snapshot_.activeViewerSlots) {
    if (snapshot_.isPlayerTargeted(player)) viewers.push_back(player);
  }
  return viewers;
}

// ---- capture loop ---------------------------------------------------------------------------

void SecondScreenService::reconcileCaptureLoopState(bool forceRestartTimer) {
  if (!snapshot_.selectedWindow || (!snapshot_.isDesktopPreviewOpen && resolveActiveTargetedViewers().empty())) {
    stopCaptureLoop();
    if (snapshot_.isActivelyCapturing || snapshot_.encodedFps != 0) {
      SecondScreenSnapshot next = snapshot_;
      next.isActivelyCapturing = false;
      next.encodedFps = 0;
      updateSnapshot(std::move(next));
    }
    return;
  }
  const int fps = snapshot_.qualityProfile.fps();
  const bool start = !captureLoopRunning_ || forceRestartTimer;
  if (start) {
    captureTimer_.cancel();
    captureLoopRunning_ = true;
    nextCaptureDue_ = clock_.monotonicNow();  // a start captures at once
  }
  if (!snapshot_.isActivelyCapturing || snapshot_.encodedFps != fps) {
    SecondScreenSnapshot next = snapshot_;
    next.isActivelyCapturing = true;
    next.encodedFps = fps;
    updateSnapshot(std::move(next));
  }
  if (start) pumpCaptureLoop();
}

void SecondScreenService::stopCaptureLoop() {
  captureLoopRunning_ = false;
  captureDueWhileBusy_ = false;
  captureTimer_.cancel();
}

void SecondScreenService::pumpCaptureLoop(bool fromTimer) {
  if (!captureLoopRunning_) return;
  const Instant now = clock_.monotonicNow();
  if (captureInFlight_) {
    if (fromTimer) {
      captureDueWhileBusy_ = true;  // the capture that runs starts the next one when it ends
    } else {
      captureTimer_ = timers_.oneShot(std::chrono::ceil<std::chrono::milliseconds>(std::max(Instant(0), nextCaptureDue_ - now)),
                                      [this] { pumpCaptureLoop(true); });
    }
    return;
  }
  if (now >= nextCaptureDue_) {
    // Due one period after the previous was due, not after it ended. A capture that ran late
    // (a helper thread that waited for a processor) leaves the next one due at once: it follows
    // without a pause and the rate holds. A loop two periods behind (a stall, a machine that cannot
    // keep up) starts a new grid instead of a burst.
    const Instant period = capturePeriodFor(snapshot_.qualityProfile);
    nextCaptureDue_ += period;
    if (nextCaptureDue_ + period <= now) nextCaptureDue_ = now + period;
    captureTickOnce();
    if (!captureLoopRunning_) return;  // the step found nobody to capture for
  }
  // Timers count whole milliseconds: wake at the first one at or after the due time.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextCaptureDue_ - now);
  captureTimer_ = timers_.oneShot(wait, [this] { pumpCaptureLoop(true); });
}

void SecondScreenService::captureTickOnce(std::function<void()> done) {
  if (captureInFlight_ || !snapshot_.selectedWindow) {
    if (done) done();
    return;
  }
  if (!snapshot_.isDesktopPreviewOpen && resolveActiveTargetedViewers().empty()) {
    reconcileCaptureLoopState();
    if (done) done();
    return;
  }
  const int64_t windowId = snapshot_.selectedWindow->windowId;
  captureInFlight_ = true;
  const SecondScreenCaptureConfig config =
      captureConfigFor(snapshot_.qualityProfile, snapshot_.frameSizeReductionLevel, windowId, lastFrameHash_);
  bridge_.captureWindowFrame(config, [this, alive = std::weak_ptr<bool>(alive_), windowId,
                                      done = std::move(done)](std::optional<CapturedWindowFrame> frame) mutable {
    const auto token = alive.lock();
    if (!token || !*token) return;
    captureInFlight_ = false;
    onCaptured(windowId, std::move(frame), std::move(done));
    // A capture that ran past its successor's due time is followed at once.
    if (captureDueWhileBusy_ && !captureInFlight_) {
      captureDueWhileBusy_ = false;
      pumpCaptureLoop();
    }
  });
}

void SecondScreenService::onCaptured(int64_t windowId, std::optional<CapturedWindowFrame> frame,
                                     std::function<void()> done) {
  auto finish = [&done] {
    if (done) done();
  };
  if (!frame) return finish();  // the next tick tries again
  if (!snapshot_.selectedWindow || snapshot_.selectedWindow->windowId != windowId) return finish();
  if (frame->isWindowClosed) {
    endShareOfClosedWindow(std::move(done));
    return;
  }
  const Instant now = clock_.monotonicNow();
  // Viewers as they are now: one who closed the viewer during the capture gets nothing more.
  const std::vector<int> viewers = resolveActiveTargetedViewers();

  if (frame->isUnchanged && lastFrameDatagrams_) {
    // A still picture is resent now and then so a phone that lost datagrams catches up.
    if (!viewers.empty() && (!lastDatagramsSentAt_ || now - *lastDatagramsSentAt_ >= kResendInterval)) {
      sendLastFrameTo(viewers);
      lastDatagramsSentAt_ = now;
    }
    return finish();
  }
  if (frame->jpegBytes.empty()) return finish();

  lastFrameHash_ = frame->frameHash;
  if (frame->sourceWidth > 0 && frame->sourceHeight > 0 &&
      (frame->sourceWidth != snapshot_.sourceWidth || frame->sourceHeight != snapshot_.sourceHeight)) {
    SecondScreenSnapshot next = snapshot_;
    next.sourceWidth = frame->sourceWidth;
    next.sourceHeight = frame->sourceHeight;
    updateSnapshot(std::move(next));
  }
  if (snapshot_.isDesktopPreviewOpen && (!lastPreviewAt_ || now - *lastPreviewAt_ >= kPreviewInterval)) {
    setPreviewFrame(std::make_shared<const std::vector<uint8_t>>(frame->jpegBytes));
    lastPreviewAt_ = now;
  }
  if (viewers.empty()) return finish();

  const uint32_t frameId = nextFrameId_;
  nextFrameId_ = advanceFrameId(frameId);
  const SecondScreenCaptureConfig requested =
      captureConfigFor(snapshot_.qualityProfile, snapshot_.frameSizeReductionLevel, windowId, 0);
  const int64_t width = frame->encodedWidth > 0 ? frame->encodedWidth : requested.targetWidth;
  const int64_t height = frame->encodedHeight > 0 ? frame->encodedHeight : requested.targetHeight;
  std::vector<std::vector<uint8_t>> datagrams = KtkvPacketCodec::encodeFrame(frameId, frame->jpegBytes, width, height);
  const int level = snapshot_.frameSizeReductionLevel;
  if (level != runLevel_) {
    fittingRun_ = 0;
    runLevel_ = level;
  }
  if (datagrams.empty()) {
    // Too large for one burst: the phone cannot take it. Ask for less until frames fit again,
    // and forget the hash so the host encodes the same picture anew at the lower setting.
    lastFrameHash_ = 0;
    if (justSteppedUp_) stepUpAfter_ = std::min(stepUpAfter_ * 2, kFramesBeforeSteppingUp * kMaxStepUpBackoff);
    justSteppedUp_ = false;
    if (level < kMaxFrameSizeReductionLevel) {
      SecondScreenSnapshot next = snapshot_;
      next.frameSizeReductionLevel = level + 1;
      updateSnapshot(std::move(next));
      g_message("A frame of %zu bytes does not fit into %zu fragments; capturing at reduction level %d",
                frame->jpegBytes.size(), KtkvPacketCodec::kMaxFragments, level + 1);
    } else {
      g_warning("A frame of %zu bytes does not fit into %zu fragments even at the lowest setting",
                frame->jpegBytes.size(), KtkvPacketCodec::kMaxFragments);
    }
    return finish();
  }
  lastFrameDatagrams_ = std::make_shared<const std::vector<std::vector<uint8_t>>>(std::move(datagrams));
  sendLastFrameTo(viewers);
  lastDatagramsSentAt_ = now;
  // One noisy frame must not lower the quality for the rest of the session: after a run of
  // frames with room to spare, try the next better setting.
  justSteppedUp_ = false;
  if (level == 0) {
    // A long run at the profile's own setting ends the wariness of earlier failed steps.
    if (++fittingRun_ >= kFramesBeforeSteppingUp) stepUpAfter_ = kFramesBeforeSteppingUp;
  } else {
    fittingRun_ = frame->jpegBytes.size() <= KtkvPacketCodec::kMaxFrameBytes / 2 ? fittingRun_ + 1 : 0;
    if (fittingRun_ >= stepUpAfter_) {
      SecondScreenSnapshot next = snapshot_;
      next.frameSizeReductionLevel = level - 1;
      updateSnapshot(std::move(next));
      justSteppedUp_ = true;
      g_message("Frames fit again; capturing at reduction level %d", level - 1);
    }
  }
  finish();
}

void SecondScreenService::sendLastFrameTo(const std::vector<int>& viewers) {
  if (transport_ != nullptr) transport_->sendFrameDatagrams(viewers, lastFrameDatagrams_);
}

// ---- state to phones ------------------------------------------------------------------------

void SecondScreenService::broadcastStateToPhones(std::optional<int> specificPlayerNumber) {
  if (transport_ == nullptr) return;
  const std::string key = transport_->sessionKey().value_or(std::string());
  const std::set<int> players = transport_->connectedPlayerNumbers();
  if (players.empty() && !specificPlayerNumber) return;

  const auto& window = snapshot_.selectedWindow;
  LanSecondScreenStateMessage message;
  message.key = key;
  message.available = window.has_value();
  message.active = snapshot_.isActivelyCapturing;
  message.windowTitle = window ? window->windowTitle : std::string();
  message.ownerApp = window ? window->ownerAppName : std::string();
  message.sourceWidth = snapshot_.sourceWidth > 0 ? snapshot_.sourceWidth : (window ? window->width : 0);
  message.sourceHeight = snapshot_.sourceHeight > 0 ? snapshot_.sourceHeight : (window ? window->height : 0);
  message.aspectRatioPreset = snapshot_.aspectRatioPreset;
  message.qualityProfile = snapshot_.qualityProfile;
  message.targetPlayerNumbers = snapshot_.targetPlayerNumbers;
  message.seq = sequence_.next();
  const std::vector<uint8_t> bytes = lan_second_screen::encodeState(message);
  if (specificPlayerNumber) {
    transport_->sendRawDatagram(*specificPlayerNumber, bytes);
    return;
  }
  for (int player : players) transport_->sendRawDatagram(player, bytes);
}

void SecondScreenService::handleMobileControlMessage(const LanSecondScreenControlMessage& message) {
  const int player = std::clamp(message.playerNumber, 1, 8);
  const bool wasViewer = snapshot_.isActiveViewer(player);
  SecondScreenSnapshot next = snapshot_;
  if (message.isViewing) {
    if (!wasViewer) next.activeViewerSlots.push_back(player);
    // The phone that just opened its viewer gets the picture on the next tick: the cached
    // datagrams at once, or, with nothing cached, a fresh encoding (the host would otherwise
    // answer "unchanged" for a picture that was only captured for the desktop preview).
    if (!wasViewer || !snapshot_.isActivelyCapturing) lastDatagramsSentAt_.reset();
    if (!lastFrameDatagrams_) lastFrameHash_ = 0;
  } else {
    std::erase(next.activeViewerSlots, player);  // a touch still down is lifted by updateSnapshot
  }
  next.qualityProfile = message.qualityProfile.value_or(snapshot_.qualityProfile);
  next.aspectRatioPreset = message.aspectRatioPreset.value_or(snapshot_.aspectRatioPreset);
  const bool profileChanged = next.qualityProfile != snapshot_.qualityProfile;
  const bool aspectChanged = next.aspectRatioPreset != snapshot_.aspectRatioPreset;
  if (profileChanged || aspectChanged) lastFrameHash_ = 0;  // the phone needs a picture in the new shape
  if (profileChanged) next.frameSizeReductionLevel = 0;
  updateSnapshot(std::move(next));
  reconcileCaptureLoopState(profileChanged);
  if (message.isViewing != wasViewer || profileChanged || aspectChanged) broadcastStateToPhones();
}

// ---- windows --------------------------------------------------------------------------------

void SecondScreenService::refreshAvailableWindows(std::function<void(const std::vector<CapturableWindowInfo>&)> done) {
  auto finish = [this, done](std::vector<CapturableWindowInfo> windows) {
    const bool listed = !windows.empty();
    if (!listed && !snapshot_.availableWindows.empty()) windows = snapshot_.availableWindows;
    SecondScreenSnapshot next = snapshot_;
    bool sharedWindowGone = false;
    if (next.selectedWindow) {
      const int64_t id = next.selectedWindow->windowId;
      const auto it = std::find_if(windows.begin(), windows.end(),
                                   [id](const CapturableWindowInfo& window) { return window.windowId == id; });
      if (it != windows.end()) {
        next.selectedWindow = *it;
      } else {
        sharedWindowGone = listed;  // a list the host did read, without the shared window
      }
    }
    next.availableWindows = windows;
    if (!(next == snapshot_) || next.selectedWindow != snapshot_.selectedWindow) updateSnapshot(std::move(next));
    if (sharedWindowGone) endShareOfClosedWindow(nullptr);
    if (done) done(windows);
  };
  bridge_.listCapturableWindows([this, alive = std::weak_ptr<bool>(alive_),
                                 finish](std::vector<CapturableWindowInfo> windows) mutable {
    const auto token = alive.lock();
    if (!token || !*token) return;
    if (!windows.empty() || !snapshot_.availableWindows.empty()) return finish(std::move(windows));
    // The host's first listing right after start-up can come back empty; ask once more shortly.
    std::erase_if(windowRetryTimers_, [](const TimerHandle& timer) { return !timer.isActive(); });
    windowRetryTimers_.push_back(timers_.oneShot(kWindowListRetryDelay, [this, finish]() mutable {
      bridge_.listCapturableWindows([alive = std::weak_ptr<bool>(alive_), finish](
                                        std::vector<CapturableWindowInfo> retried) mutable {
        const auto token = alive.lock();
        if (token && *token) finish(std::move(retried));
      });
    }));
  });
}

void SecondScreenService::selectWindow(const CapturableWindowInfo& window) {
  // A touch still down belongs to the window that was shared (the same one too, chosen again);
  // lift it there before switching.
  liftInOrder(takeAllStylusLifts(), 0, nullptr);
  resetFrameState();
  SecondScreenSnapshot next = snapshot_;
  next.selectedWindow = window;
  next.closedSharedWindowTitle.clear();
  next.aspectRatioPreset = aspectPresetForWindow(window);
  next.touchMode = touchModeForWindow(window);
  next.sourceWidth = window.width;
  next.sourceHeight = window.height;
  next.frameSizeReductionLevel = 0;
  updateSnapshot(std::move(next));
  reconcileCaptureLoopState(true);
  broadcastStateToPhones();
}

void SecondScreenService::endShareOfClosedWindow(std::function<void()> done) {
  if (!snapshot_.selectedWindow) {
    if (done) done();
    return;
  }
  const std::string title = snapshot_.selectedWindow->windowTitle;
  stopSharing(std::move(done));
  SecondScreenSnapshot next = snapshot_;
  next.closedSharedWindowTitle = title;
  updateSnapshot(std::move(next));
}

void SecondScreenService::stopSharing(std::function<void()> done) {
  // Taken from the tracker before the snapshot changes, so `done` waits for these lifts.
  auto lifts = takeAllStylusLifts();
  stopCaptureLoop();
  resetFrameState();
  SecondScreenSnapshot next = snapshot_;
  next.selectedWindow.reset();
  next.closedSharedWindowTitle.clear();
  next.isActivelyCapturing = false;
  next.sourceWidth = 0;
  next.sourceHeight = 0;
  next.encodedFps = 0;
  next.frameSizeReductionLevel = 0;
  updateSnapshot(std::move(next));
  broadcastStateToPhones();
  liftInOrder(std::move(lifts), 0, std::move(done));
}

// ---- setters --------------------------------------------------------------------------------

void SecondScreenService::setQualityProfile(SecondScreenQualityProfile profile) {
  if (profile == snapshot_.qualityProfile) return;
  lastFrameHash_ = 0;
  SecondScreenSnapshot next = snapshot_;
  next.qualityProfile = profile;
  next.frameSizeReductionLevel = 0;
  updateSnapshot(std::move(next));
  reconcileCaptureLoopState(true);
  broadcastStateToPhones();
}

void SecondScreenService::setAspectRatioPreset(SecondScreenAspectRatioPreset preset) {
  if (preset == snapshot_.aspectRatioPreset) return;
  lastFrameHash_ = 0;
  SecondScreenSnapshot next = snapshot_;
  next.aspectRatioPreset = preset;
  updateSnapshot(std::move(next));
  broadcastStateToPhones();
}

void SecondScreenService::setTouchMode(SecondScreenTouchMode mode) {
  if (mode == snapshot_.touchMode) return;
  SecondScreenSnapshot next = snapshot_;
  next.touchMode = mode;
  updateSnapshot(std::move(next));
}

void SecondScreenService::setTargetPlayerNumbers(const std::vector<int>& playerNumbers) {
  std::vector<int> targets;
  for (int player : playerNumbers) targets.push_back(std::clamp(player, 1, 8));
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  SecondScreenSnapshot next = snapshot_;
  next.targetPlayerNumbers = std::move(targets);
  // A player who may no longer touch has the button lifted by updateSnapshot.
  updateSnapshot(std::move(next));
  reconcileCaptureLoopState();
  broadcastStateToPhones();
}

void SecondScreenService::setDesktopPreviewOpen(bool open) {
  if (open == snapshot_.isDesktopPreviewOpen) return;
  if (!open) {
    lastPreviewAt_.reset();
    if (previewFrame_) setPreviewFrame(nullptr);
  }
  SecondScreenSnapshot next = snapshot_;
  next.isDesktopPreviewOpen = open;
  updateSnapshot(std::move(next));
  // The dialog that shows the preview lists the windows: keep that list current while it is open.
  if (open) {
    windowFollowTimer_ = timers_.periodic(kWindowListFollowInterval, [this] { refreshAvailableWindows(); });
  } else {
    windowFollowTimer_.cancel();
  }
  reconcileCaptureLoopState();
}

// ---- players --------------------------------------------------------------------------------

void SecondScreenService::handlePlayerDisconnected(int playerNumber) {
  releaseStylusForPlayer(playerNumber);
  if (!snapshot_.isActiveViewer(playerNumber)) return;
  SecondScreenSnapshot next = snapshot_;
  std::erase(next.activeViewerSlots, playerNumber);
  updateSnapshot(std::move(next));
  reconcileCaptureLoopState();
}

// ---- stylus ---------------------------------------------------------------------------------

StylusTarget SecondScreenService::stylusTargetOf(const SecondScreenSnapshot& snapshot) {
  StylusTarget target;
  if (!snapshot.selectedWindow || snapshot.touchMode != SecondScreenTouchMode::windowStylusClick) return target;
  target.windowId = snapshot.selectedWindow->windowId;
  for (int player : snapshot.activeViewerSlots) {
    if (snapshot.isPlayerTargeted(player)) target.players.insert(player);
  }
  return target;
}

void SecondScreenService::inject(const StylusStroke& stroke, std::function<void()> done) {
  // The answer says nothing we act on: the host decides how a request becomes pointer events.
  bridge_.injectWindowStylusEvent(stroke.request(), [done = guard(std::move(done))](bool) { done(); });
}

void SecondScreenService::handlePlayerTouch(int playerNumber, const DsuTouchPoint& touch, std::function<void()> done) {
  const std::optional<StylusStroke> stroke = stylus_.touch(playerNumber, touch, stylusTargetOf(snapshot_));
  if (!stroke) {
    if (done) done();
    return;
  }
  if (stroke->phase != StylusPhase::move) {
    pendingStylusMoves_.erase(playerNumber);
    inject(*stroke, std::move(done));
    return;
  }
  if (stylusMovesInFlight_.count(playerNumber) != 0) {
    // Only the newest position matters: it replaces any move still waiting.
    pendingStylusMoves_[playerNumber] = *stroke;
    if (done) done();
    return;
  }
  stylusMovesInFlight_.insert(playerNumber);
  inject(*stroke, [this, playerNumber, done = std::move(done)]() mutable { runMoveLoop(playerNumber, std::move(done)); });
}

void SecondScreenService::runMoveLoop(int playerNumber, std::function<void()> done) {
  const auto pending = pendingStylusMoves_.find(playerNumber);
  if (pending != pendingStylusMoves_.end() && stylus_.isDown(playerNumber)) {
    const StylusStroke move = pending->second;
    pendingStylusMoves_.erase(pending);
    inject(move, [this, playerNumber, done = std::move(done)]() mutable { runMoveLoop(playerNumber, std::move(done)); });
    return;
  }
  stylusMovesInFlight_.erase(playerNumber);
  if (done) done();
}

std::optional<int64_t> SecondScreenService::sharedWindowId() const {
  if (snapshot_.selectedWindow) return snapshot_.selectedWindow->windowId;
  return std::nullopt;
}

void SecondScreenService::releaseStylusForPlayer(int playerNumber) {
  pendingStylusMoves_.erase(playerNumber);
  if (const std::optional<StylusStroke> lift = stylus_.release(playerNumber, sharedWindowId())) inject(*lift, nullptr);
}

std::shared_ptr<const std::vector<StylusStroke>> SecondScreenService::takeAllStylusLifts() {
  // Every entry goes now, so a touch that arrives meanwhile starts afresh with "down" in whatever
  // window is shared then; the lifts follow one after another.
  pendingStylusMoves_.clear();
  return std::make_shared<const std::vector<StylusStroke>>(stylus_.releaseAll(sharedWindowId()));
}

void SecondScreenService::liftInOrder(std::shared_ptr<const std::vector<StylusStroke>> lifts, size_t index,
                                      std::function<void()> done) {
  if (index >= lifts->size()) {
    if (done) done();
    return;
  }
  const StylusStroke lift = (*lifts)[index];
  inject(lift, [this, lifts, index, done = std::move(done)]() mutable {
    liftInOrder(std::move(lifts), index + 1, std::move(done));
  });
}

}  // namespace kestrune
