/*
 * Puts the host's bridge calls behind callbacks that get a plain value even when the host fails,
 * and turns host events into streams. Ordinary calls pass through answerOr, which picks a
 * fallback, and guarded, which drops answers once the service is gone. Calls that may ask the user
 * for privileges go through one queue, so prompts appear one at a time and equal requests share a
 * result. The service also keeps its own record of mounted players, protected from late answers by
 * a generation number per player.
 */
#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-bridge"

#include "app/core/bridge/native_bridge_service.h"

#include "engine/frame_bytes_shelf.h"

#include <glib.h>

#include <utility>

namespace kestrune {

using app::BridgeCallError;
using app::BridgeFailure;
using app::BridgeResult;
using app::BridgeVoid;

namespace {

// The returned pointer refers to text inside the failure, so it is valid only while that object
// lives. Whatever is not a call error is read as a decode error.
const char* failureText(const BridgeFailure& failure) {
  if (const auto* call = std::get_if<BridgeCallError>(&failure)) return call->code.c_str();
  return std::get<app::BridgeDecodeError>(failure).reason.c_str();
}

void logFailure(const char* operation, const BridgeFailure& failure) {
  // GLib hides debug messages unless this log domain is enabled, so routine host failures stay out
  // of normal output.
  g_debug("Host call %s failed: %s", operation, failureText(failure));
}

}  // namespace

NativeBridgeService::NativeBridgeService(engine::BinaryMessenger* messenger)
    : messenger_(messenger), controllerHostApi_(messenger), systemBridgeApi_(messenger) {
  // Registers this object as the receiver of host events. The destructor registers null in its
  // place, so the messenger does not keep a pointer to a destroyed service.
  app::VirtualControllerUiApi::setUp(messenger_, this);
}

NativeBridgeService::~NativeBridgeService() {
  *alive_ = false;
  app::VirtualControllerUiApi::setUp(messenger_, nullptr);
}

NativeDriverHealth NativeBridgeService::fallbackHealth() const {
  NativeDriverHealth health;
  health.backendName = kFallbackBackendName;
  // Without a host to ask, the service's own record supplies the count: players 1 and 2 mounted
  // gives 2.
  health.mountedControllerCount = static_cast<int64_t>(mountedPlayers_.size());
  // The Linux host never reports this readiness itself, so it stands for "no host".
  health.readiness = NativeDriverReadiness::unsupportedPlatform;
  health.canInjectMouseAndKeyboard = false;
  health.statusMessage = kHostUnavailableMessage;
  return health;
}

template <typename T>
std::function<void(BridgeResult<T>)> NativeBridgeService::guarded(std::function<void(BridgeResult<T>)> body) {
  // Holds a weak pointer, so a pending host call does not keep the flag alive. When the service is
  // gone the body does not run, and the caller's done is never called.
  return [alive = std::weak_ptr<bool>(alive_), body = std::move(body)](BridgeResult<T> result) {
    const auto token = alive.lock();
    // Both tests matter. A callback further up the stack may still hold the token after the
    // destructor has run; the pointer is then valid, but the flag it points to is already false.
    if (!token || !*token) return;
    body(std::move(result));
  };
}

namespace {

// Completes `done` with the host's value, or `fallback()` on any failure.
template <typename T, typename Fallback>
std::function<void(BridgeResult<T>)> answerOr(const char* operation, Fallback fallback, std::function<void(T)> done) {
  // operation is kept as a bare pointer until the host answers, so it must be a string literal or
  // live equally long. done may be empty.
  return [operation, fallback = std::move(fallback), done = std::move(done)](BridgeResult<T> result) {
    if (result.ok()) {
      if (done) done(result.value());
      return;
    }
    logFailure(operation, result.failure());
    // Evaluated at failure time, so a fallback health reflects the players mounted now and not
    // those at the time of the call.
    T value = fallback();
    if (done) done(std::move(value));
  };
}

}  // namespace

// ---- privileged steps -----------------------------------------------------------------------

std::optional<PrivilegedStepNotice> PrivilegedStepNotice::of(Step step, const BridgeFailure& failure) {
  const auto* error = std::get_if<BridgeCallError>(&failure);
  // An answer that could not be decoded says nothing about a prompt, so it gives no notice.
  if (error == nullptr) return std::nullopt;
  // Ties the host's error codes to outcomes. A code not listed here gives nullopt, and the callers
  // then log it as an ordinary failure.
  static const std::pair<const char*, Outcome> kCodes[] = {{"privilege-cancelled", Outcome::cancelled},
                                                           {"privilege-unavailable", Outcome::couldNotAsk},
                                                           {"privilege-missing", Outcome::noPrompt},
                                                           {"privilege-failed", Outcome::failed},
                                                           {"privilege-no-effect", Outcome::noEffect}};
  for (const auto& [code, outcome] : kCodes) {
    if (error->code != code) continue;
    PrivilegedStepNotice notice;
    notice.step = step;
    notice.outcome = outcome;
    // details: [exit status, command]; either may be missing.
    if (const auto* details = error->details.GetIf<engine::EncodableList>()) {
      // Each entry is read only if the list is long enough and the type fits. A list holding just
      // a status sets exitStatus and leaves command at its default.
      if (!details->empty()) {
        if (const auto* status = (*details)[0].GetIf<int64_t>()) notice.exitStatus = *status;
      }
      if (details->size() > 1) {
        if (const auto* command = (*details)[1].GetIf<std::string>()) notice.command = *command;
      }
    }
    return notice;
  }
  return std::nullopt;
}

// Returns true when the failure was the outcome of a privileged step and listeners were told.
// Callers use false as the sign to log the failure themselves.
bool NativeBridgeService::noticePrivilegedStep(PrivilegedStepNotice::Step step, const BridgeFailure& failure) {
  std::optional<PrivilegedStepNotice> notice = PrivilegedStepNotice::of(step, failure);
  if (!notice) return false;
  g_message("Privileged step did not complete (%s, status %lld)", failureText(failure),
            static_cast<long long>(notice->exitStatus));
  privilegedStepNotices_.add(*notice);
  return true;
}

// ---- driver and virtual gamepads ------------------------------------------------------------

void NativeBridgeService::getDriverHealth(Done<NativeDriverHealth> done) {
  // The fallback uses this, which is why guarded sits on the outside: it stops the answer before
  // the fallback runs if the service is gone.
  controllerHostApi_.getDriverHealth(guarded<NativeDriverHealth>(answerOr<NativeDriverHealth>(
      "getDriverHealth", [this] { return fallbackHealth(); }, std::move(done))));
}

void NativeBridgeService::setupOrRepairDriver(Done<NativeDriverHealth> done) {
  // With a fixed key, a second repair request made while one is waiting or running joins it and
  // gets the same health.
  enqueuePrompt(
      "driver",
      [this](PromptFinish finish) {
        // Every path below has to end in finish, because the next prompt starts only then. On the
        // path that reads the health again, the queue waits for that answer too.
        controllerHostApi_.setupOrRepairDriver(guarded<NativeDriverHealth>(
            [this, finish = std::move(finish)](BridgeResult<NativeDriverHealth> result) mutable {
              if (result.ok()) return finish(result.value());
              if (noticePrivilegedStep(PrivilegedStepNotice::Step::driver, result.failure())) {
                // The prompt changed nothing; the driver's health is what it was, read again.
                return getDriverHealth([finish = std::move(finish)](NativeDriverHealth health) { finish(std::move(health)); });
              }
              logFailure("setupOrRepairDriver", result.failure());
              finish(fallbackHealth());
            }));
      },
      [done = std::move(done)](const PromptResult& result) {
        // The variant must hold a health here. That works because the "driver" key is used only
        // with a run that finishes with one.
        if (done) done(std::get<NativeDriverHealth>(result));
      });
}

void NativeBridgeService::mountVirtualController(const VirtualControllerMountRequest& request, Done<bool> done) {
  const int64_t player = request.playerNumber;
  // A first mount gets generation 1. If an unmount follows before the host answers, the number
  // becomes 2, and the late answer carrying 1 no longer touches mountedPlayers_.
  const uint64_t generation = ++mountGeneration_[player];
  controllerHostApi_.mountVirtualController(
      request, guarded<bool>(answerOr<bool>(
                   "mountVirtualController", [] { return false; },
                   [this, player, generation, done = std::move(done)](bool mounted) {
                     // A later mount or unmount of the same player has the last word.
                     if (mountGeneration_[player] == generation) {
                       // A failed call arrives here as false too, so the player is removed just as
                       // when the host refuses.
                       if (mounted) {
                         mountedPlayers_.insert(player);
                       } else {
                         mountedPlayers_.erase(player);
                       }
                     }
                     // The caller gets its own answer even when a newer request has overtaken it.
                     if (done) done(mounted);
                   })));
}

void NativeBridgeService::unmountVirtualController(int64_t playerNumber, Done<bool> done) {
  ++mountGeneration_[playerNumber];
  // Removed at once, without waiting for the host, so a failed unmount does not bring the player
  // back into the record.
  mountedPlayers_.erase(playerNumber);
  controllerHostApi_.unmountVirtualController(
      playerNumber, guarded<bool>(answerOr<bool>("unmountVirtualController",
                                                 [] { return false; }, std::move(done))));
}

void NativeBridgeService::unmountAllControllers(std::function<void()> done) {
  // Outdates every mount still in flight, so a late success cannot refill the set cleared on the
  // next line.
  for (auto& [player, generation] : mountGeneration_) ++generation;
  mountedPlayers_.clear();
  controllerHostApi_.unmountAllControllers(guarded<BridgeVoid>([done = std::move(done)](BridgeResult<BridgeVoid> result) {
    // A failure is only logged. done carries no value and runs in both cases.
    if (!result.ok()) logFailure("unmountAllControllers", result.failure());
    if (done) done();
  }));
}

void NativeBridgeService::pushControllerFrame(const VirtualControllerFrame& frame) {
  // No reply handler is passed, so a lost or refused frame goes unnoticed here; the next frame
  // carries the full state again.
  controllerHostApi_.pushControllerFrame(frame, nullptr);
}

// ---- privilege prompts ----------------------------------------------------------------------

void NativeBridgeService::enqueuePrompt(std::string key, std::function<void(PromptFinish)> run,
                                        std::function<void(const PromptResult&)> done) {
  // The running job stays at the front until it finishes, so this search finds it as well. A
  // caller that joins adds only its done, and its own run is discarded.
  for (PromptJob& job : prompts_) {
    if (job.key == key) {
      job.waiters.push_back(std::move(done));
      return;
    }
  }
  prompts_.push_back(PromptJob{std::move(key), std::move(run), {std::move(done)}});
  // If a prompt is already running, its finish step picks up the new job later.
  if (!promptRunning_) startNextPrompt();
}

void NativeBridgeService::startNextPrompt() {
  if (prompts_.empty()) {
    promptRunning_ = false;
    return;
  }
  promptRunning_ = true;
  // Copied because run may finish before it returns, and finishing removes the front job that owns
  // the original.
  auto run = prompts_.front().run;
  // The flag is shared by all copies of this callback. Only the first call counts; a second one
  // would take the next job off the queue and answer its waiters with the wrong result.
  run([this, alive = std::weak_ptr<bool>(alive_), finished = std::make_shared<bool>(false)](PromptResult result) {
    const auto token = alive.lock();
    if (!token || !*token || *finished) return;
    *finished = true;
    // The job leaves the queue before its waiters run, so a waiter that asks for the same key
    // again starts a new job instead of joining the finished one. promptRunning_ is still true, so
    // that job waits until all waiters have been told.
    PromptJob job = std::move(prompts_.front());
    prompts_.pop_front();
    for (const auto& waiter : job.waiters) {
      if (waiter) waiter(result);
    }
    startNextPrompt();
  });
}

// ---- firewall -------------------------------------------------------------------------------

void NativeBridgeService::ensureUdpPortAllowedInFirewall(int64_t port, Done<bool> done) {
  // Shares the list version's key format, so port 5000 alone and a list of just 5000 count as the
  // same request.
  ensureUdpPortsAllowedInFirewall({port}, std::move(done));
}

void NativeBridgeService::ensureUdpPortsAllowedInFirewall(std::vector<int64_t> ports, Done<bool> done) {
  // Ports 5000 and 5001 give "firewall:5000:5001". The same ports in another order form a
  // different key and so a separate job. An empty list answers true without asking the host.
  std::string key = "firewall";
  for (int64_t port : ports) {
    key += ':';
    key += std::to_string(port);
  }
  enqueuePrompt(
      std::move(key),
      [this, ports = std::move(ports)](PromptFinish finish) mutable {
        checkThenEnsure(std::move(ports), 0, true, [finish = std::move(finish)](bool open) { finish(open); });
      },
      [done = std::move(done)](const PromptResult& result) {
        if (done) done(std::get<bool>(result));
      });
}

void NativeBridgeService::checkThenEnsure(std::vector<int64_t> ports, size_t index, bool allOpen, Done<bool> done) {
  // The end of the walk: allOpen is true only if each port was found open or was opened. With the
  // first open and the second refused, it arrives here as false.
  if (index >= ports.size()) {
    done(allOpen);
    return;
  }
  const int64_t port = ports[index];
  // Each port is checked first and opened only when closed: the host's opening of the room
  // range usually covers the next ports, so they need no prompt of their own.
  auto next = [this, ports, index, allOpen, done](bool open) mutable {
    checkThenEnsure(std::move(ports), index + 1, allOpen && open, std::move(done));
  };
  // next goes on to the following port, while done is kept beside it so that a prompt that was not
  // completed can end the whole walk at once.
  systemBridgeApi_.isUdpPortAllowedInFirewall(
      port, guarded<bool>([this, port, next = std::move(next), done](BridgeResult<bool> checked) mutable {
        // A failed check counts as closed, but no opening is tried for this port, so no prompt
        // appears. The remaining ports are still handled.
        if (!checked.ok()) {
          logFailure("isUdpPortAllowedInFirewall", checked.failure());
          next(false);
          return;
        }
        if (checked.value()) {
          next(true);
          return;
        }
        systemBridgeApi_.ensureUdpPortAllowedInFirewall(
            port, guarded<bool>([this, next = std::move(next), done](BridgeResult<bool> result) mutable {
              // The host may answer without an error and still say false. The walk then continues,
              // but its final result is false.
              if (result.ok()) return next(result.value());
              if (noticePrivilegedStep(PrivilegedStepNotice::Step::firewall, result.failure())) {
                // Cancelled, or no prompt could be shown: the other ports are not asked for again.
                return done(false);
              }
              logFailure("ensureUdpPortAllowedInFirewall", result.failure());
              next(false);
            }));
      }));
}

void NativeBridgeService::isUdpPortsAllowedInFirewall(std::vector<int64_t> ports, Done<bool> done) {
  // Reaching the end of the list means no port was closed, so an empty list is also true.
  if (ports.empty()) {
    if (done) done(true);
    return;
  }
  const int64_t port = ports.front();
  // The list is this call's own copy and shrinks by one port per step. The port number has to be
  // read before it is erased.
  ports.erase(ports.begin());
  // This only asks and never opens a port, so it bypasses the prompt queue. A failed check reads
  // as closed, and the first closed port ends the walk.
  systemBridgeApi_.isUdpPortAllowedInFirewall(
      port, guarded<bool>(answerOr<bool>("isUdpPortAllowedInFirewall", [] { return false; },
                                         [this, rest = std::move(ports), done = std::move(done)](bool open) mutable {
                                           if (!open) {
                                             if (done) done(false);
                                             return;
                                           }
                                           isUdpPortsAllowedInFirewall(std::move(rest), std::move(done));
                                         })));
}

// Just remembers the numbers. Nothing is opened until a firewall request uses them.
void NativeBridgeService::setRoomUdpPorts(int roomPort, int baseRelayPort) {
  roomPort_ = roomPort;
  baseRelayPort_ = baseRelayPort;
}

std::vector<int64_t> NativeBridgeService::roomUdpPorts() const {
  // Room port 5000 and relay port 5001 give 5000, 5001 and 5002. Widening before the addition
  // keeps the largest int from overflowing.
  return {roomPort_, baseRelayPort_, static_cast<int64_t>(baseRelayPort_) + 1};
}

// ---- desktop input, deck, telemetry ---------------------------------------------------------

void NativeBridgeService::hasDesktopInputPermission(Done<bool> done) {
  // Asks the host directly, outside the prompt queue. A failed call reads as no permission.
  systemBridgeApi_.hasDesktopInputPermission(guarded<bool>(
      answerOr<bool>("hasDesktopInputPermission", [] { return false; }, std::move(done))));
}

void NativeBridgeService::requestDesktopInputPermission(Done<bool> done) {
  enqueuePrompt(
      "desktop-input",
      [this](PromptFinish finish) {
        systemBridgeApi_.requestDesktopInputPermission(
            guarded<bool>([this, finish = std::move(finish)](BridgeResult<bool> result) {
              if (result.ok()) return finish(result.value());
              // The caller gets false either way. The test only decides whether listeners receive
              // a notice or the failure goes to the debug log.
              if (!noticePrivilegedStep(PrivilegedStepNotice::Step::desktopInput, result.failure())) {
                logFailure("requestDesktopInputPermission", result.failure());
              }
              finish(false);
            }));
      },
      [done = std::move(done)](const PromptResult& result) {
        if (done) done(std::get<bool>(result));
      });
}

void NativeBridgeService::triggerDeckAction(const NativeDeckActionRequest& request, Done<bool> done) {
  // false covers both a host that declined the action and a call that failed; the log tells them
  // apart.
  systemBridgeApi_.triggerDeckAction(
      request,
      guarded<bool>(answerOr<bool>("triggerDeckAction", [] { return false; }, std::move(done))));
}

void NativeBridgeService::getSystemTelemetrySnapshot(Done<std::optional<NativeSystemTelemetrySnapshot>> done) {
  // answerOr does not fit here, since the host answers with a snapshot while the caller receives
  // an optional one.
  systemBridgeApi_.getSystemTelemetrySnapshot(
      guarded<NativeSystemTelemetrySnapshot>([done = std::move(done)](BridgeResult<NativeSystemTelemetrySnapshot> result) {
        if (!result.ok()) logFailure("getSystemTelemetrySnapshot", result.failure());
        if (done) done(result.ok() ? std::optional(result.value()) : std::nullopt);
      }));
}

// ---- second screen --------------------------------------------------------------------------

void NativeBridgeService::listCapturableWindows(Done<std::vector<CapturableWindowInfo>> done) {
  // A failed call gives an empty list, which looks to the caller the same as having no windows to
  // capture.
  systemBridgeApi_.listCapturableWindows(guarded<std::vector<CapturableWindowInfo>>(
      answerOr<std::vector<CapturableWindowInfo>>("listCapturableWindows",
                                                  [] { return std::vector<CapturableWindowInfo>(); },
                                                  std::move(done))));
}

void NativeBridgeService::captureWindowFrame(const SecondScreenCaptureConfig& config,
                                             Done<std::optional<CapturedWindowFrame>> done) {
  // A host in this process answers with the picture on the shelf beside the message (see
  // engine/frame_bytes_shelf.h); it is taken here, in the answer, and handed on without a copy.
  auto withShelvedBytes = [done = std::move(done)](std::optional<CapturedWindowFrame> frame) {
    // Bytes that came with the message are kept, and a frame marked unchanged or closed has no
    // picture to look for. Otherwise frameHash names the shelved bytes; if the shelf has none,
    // jpegBytes stays empty.
    if (frame && frame->jpegBytes.empty() && !frame->isUnchanged && !frame->isWindowClosed) {
      if (auto bytes = engine::TakeShelvedFrameBytes(frame->frameHash)) frame->jpegBytes = std::move(*bytes);
    }
    done(std::move(frame));
  };
  // A failed call gives no frame at all, unlike an unchanged or closed window, which arrives as a
  // frame with its flag set.
  systemBridgeApi_.captureWindowFrame(
      config, guarded<std::optional<CapturedWindowFrame>>(answerOr<std::optional<CapturedWindowFrame>>(
                  "captureWindowFrame",  [] { return std::optional<CapturedWindowFrame>(); },
                  std::move(withShelvedBytes))));
}

void NativeBridgeService::injectWindowStylusEvent(const NativeStylusInjectionRequest& request, Done<bool> done) {
  systemBridgeApi_.injectWindowStylusEvent(
      request, guarded<bool>(answerOr<bool>("injectWindowStylusEvent",  [] { return false; },
                                            std::move(done))));
}

// ---- host events ----------------------------------------------------------------------------

std::optional<app::BridgeCallError> NativeBridgeService::onControllerRumble(const NativeRumbleEvent& event) {
  // Listeners get the event, and returning nullopt tells the host that it was handled without an
  // error.
  rumbleEvents_.add(event);
  return std::nullopt;
}

std::optional<app::BridgeCallError> NativeBridgeService::onPlayerLedUpdated(const NativePlayerLedEvent& event) {
  ledEvents_.add(event);
  return std::nullopt;
}

std::optional<app::BridgeCallError> NativeBridgeService::onDriverHealthChanged(const NativeDriverHealth& event) {
  // Only health that the host sends unasked goes out here. Answers to getDriverHealth and
  // setupOrRepairDriver reach their callers through done.
  driverHealthEvents_.add(event);
  return std::nullopt;
}

}  // namespace kestrune
