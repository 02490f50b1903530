/*
 * Keeps the live toasts in a list, newest first, and hands that list to the listeners whenever it
 * is published. show() adds a toast, or restarts the timer of an identical one, and mounts the
 * overlay if needed. A toast leaves at once when its wall-clock timer fires, or after an exit
 * phase when it is dismissed without `immediate`; both ways end in removeNow, which unmounts the
 * overlay after the last one. An overlay must be attached first, since show() does nothing without
 * it. The free functions at the end reach the service through the registry.
 */
#include "app/core/services/snackbar_service.h"

#include <glib.h>

#include <algorithm>

#include "app/core/di/service_registry.h"
#include "app/core/platform/glib_timer_scheduler.h"
#include "core/src/common/text_sanitize.h"

namespace kestrune {

namespace {

// Characters, not bytes: a long message in any script counts the same.
std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "aé" is the bytes 61 C3 A9,
    // where A9 is passed over, which gives 2.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

bool SnackbarItemData::hasTitle() const { return title && !text::trimmedAscii(*title).empty(); }

// A message of 44 characters without a title gets 46; one of 45, or any title that is not blank,
// gets 60.
double SnackbarItemData::estimatedHeight() const {
  return hasTitle() || characterCount(message) > 44 ? 60.0 : 46.0;
}

std::chrono::milliseconds SnackbarService::displayDurationFor(SnackbarType type, const std::optional<std::string>& title,
                                                              const std::string& message) {
  if (type != SnackbarType::error && type != SnackbarType::warning) return kDisplayDuration;
  const std::size_t characters = characterCount(message) + (title ? characterCount(*title) : 0);
  // One second plus a share for each character of title and message, so longer errors and warnings
  // stay longer, within the two limits below. std::clamp needs kDisplayDuration to be no greater
  // than kLongestDisplay.
  const std::chrono::milliseconds reading =
      std::chrono::milliseconds(1000) + kReadingPerCharacter * static_cast<std::chrono::milliseconds::rep>(characters);
  return std::clamp(reading, kDisplayDuration, kLongestDisplay);
}

SnackbarService::SnackbarService(std::shared_ptr<TimerScheduler> timers) : timers_(std::move(timers)) {
  if (!timers_) timers_ = std::make_shared<GlibTimerScheduler>();
}

SnackbarService::~SnackbarService() { *alive_ = false; }

void SnackbarService::attachOverlay(SnackbarOverlay* overlay) {
  if (overlay_ == overlay) return;
  // The old overlay has to be unmounted before the pointer is replaced, as nothing else here
  // remembers it.
  if (overlay_ && mounted_) overlay_->unmount();
  overlay_ = overlay;
  mounted_ = false;
  if (!overlay_) {
    // Without a window nothing can be shown: drop what is live.
    wallClockTimers_.clear();
    exitTimers_.clear();
    // Listeners and frame callbacks may still hold these items, so the flag tells them that the
    // toast is gone.
    for (auto& item : items_) item->disposed = true;
    items_.clear();
    publish();
  } else if (!items_.empty()) {
    // Reached when one overlay directly replaces another: the live toasts carry over to the new
    // one.
    overlay_->mount();
    mounted_ = true;
  }
}

void SnackbarService::show(const std::string& message, const std::optional<std::string>& title, SnackbarType type,
                           std::optional<SnackbarAction> action) {
  // The message is dropped, not queued for a later overlay.
  if (!overlay_) return;
  g_log("kestrune-app", G_LOG_LEVEL_DEBUG, "toast %s%s%s", title ? title->c_str() : "", title ? ": " : "",
        message.c_str());
  if (!mounted_) {
    overlay_->mount();
    mounted_ = true;
  }
  for (const Item& item : items_) {
    // A toast on its way out does not count as a duplicate, so the same text shown again gets a
    // new item.
    if (item->disposed || item->dismissing) continue;
    // A missing title and an empty one are different here, so they make two toasts.
    if (item->title == title && item->message == message && item->type == type) {
      // A repeat without an action leaves the existing action and duration as they are.
      if (action) {
        item->displayDuration = std::max(displayDurationFor(type, title, message), action->shownAtLeast);
        item->action = std::move(action);
      }
      startWallClockTimer(item->id);
      return;
    }
  }
  auto item = std::make_shared<SnackbarItemData>();
  item->id = "snackbar_" + std::to_string(++counter_);
  item->message = message;
  item->title = title;
  item->type = type;
  // shownAtLeast can only lengthen the display. It is read before the action is moved into the
  // item below.
  item->displayDuration = std::max(displayDurationFor(type, title, message),
                                   action ? action->shownAtLeast : std::chrono::milliseconds(0));
  item->action = std::move(action);
  items_.insert(items_.begin(), item);
  // New items go in at the front, so the back is the oldest. It is dropped at once, without an
  // exit phase.
  while (items_.size() > kMaxItems) {
    Item dropped = items_.back();
    items_.pop_back();
    wallClockTimers_.erase(dropped->id);
    exitTimers_.erase(dropped->id);
    dropped->disposed = true;
  }
  publish();
  startWallClockTimer(item->id);
  std::weak_ptr<bool> alive = alive_;
  // The item is published first and turned visible only after the next frame, in a second publish.
  // The weak pointers and the disposed check cover a service or toast that went away in between.
  overlay_->afterNextFrame([this, alive, weakItem = std::weak_ptr<SnackbarItemData>(item)] {
    auto live = weakItem.lock();
    if (alive.expired() || !live || live->disposed) return;
    live->visible = true;
    publish();
  });
}

void SnackbarService::startWallClockTimer(const std::string& id) {
  auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item->id == id; });
  if (found == items_.end()) return;
  std::weak_ptr<bool> alive = alive_;
  // Assigning under the same id replaces the earlier handle, which is how a repeated message
  // starts its time anew.
  wallClockTimers_[id] = timers_->oneShot((*found)->displayDuration + kRemovalSlack, [this, alive, id] {
    if (alive.expired()) return;
    auto timer = wallClockTimers_.find(id);
    if (timer != wallClockTimers_.end()) {
      // Moved into a local so that the handle outlives the dismissal below, which erases the map
      // entry for this id while the timer's own callback is still running.
      TimerHandle fired = std::move(timer->second);
      wallClockTimers_.erase(timer);
      dismissById(id, /*immediate=*/true);
    }
  });
}

void SnackbarService::dismissById(const std::string& id, bool immediate) {
  auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item->id == id; });
  if (found == items_.end()) return;
  if (immediate) {
    removeNow(id);
    return;
  }
  // A second dismissal must not restart the exit timer.
  if ((*found)->dismissing) return;
  (*found)->dismissing = true;
  std::weak_ptr<bool> alive = alive_;
  exitTimers_[id] = timers_->oneShot(kExitDuration, [this, alive, id] {
    if (alive.expired()) return;
    auto timer = exitTimers_.find(id);
    if (timer != exitTimers_.end()) {
      TimerHandle fired = std::move(timer->second);
      exitTimers_.erase(timer);
    }
    removeNow(id);
  });
  // Lets the listeners see the item as dismissing while it is still in the list.
  publish();
}

void SnackbarService::removeNow(const std::string& id) {
  wallClockTimers_.erase(id);
  exitTimers_.erase(id);
  auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item->id == id; });
  if (found != items_.end()) {
    (*found)->disposed = true;
    items_.erase(found);
  }
  publish();
  // Checked after publishing, so a toast that a listener shows in response keeps the overlay
  // mounted.
  if (items_.empty() && mounted_ && overlay_) {
    overlay_->unmount();
    mounted_ = false;
    g_log("kestrune-app", G_LOG_LEVEL_DEBUG, "toasts: the last one left");
  }
}

void SnackbarService::publish() {
  // A listener removed during the round is still called from the copy, once at most.
  auto listeners = listeners_;  // a listener may remove itself
  for (auto& [id, listener] : listeners) listener(items_);
}

int SnackbarService::addListener(Listener listener) {
  listeners_[nextListener_] = std::move(listener);
  // Returns the id just used as the key, then advances, so an id is not handed out twice.
  return nextListener_++;
}

void SnackbarService::removeListener(int id) { listeners_.erase(id); }

void showSnackbar(const std::string& message, const std::optional<std::string>& title, SnackbarType type,
                  std::optional<SnackbarAction> action) {
  // Without a registered service the message is silently dropped, so callers need no check of
  // their own.
  if (!getIt().isRegistered<SnackbarService>()) return;
  getIt().get<SnackbarService>()->show(message, title, type, std::move(action));
}
void showSuccessSnackbar(const std::string& message, const std::optional<std::string>& title) {
  showSnackbar(message, title, SnackbarType::success);
}
void showInfoSnackbar(const std::string& message, const std::optional<std::string>& title) {
  showSnackbar(message, title, SnackbarType::info);
}
void showWarningSnackbar(const std::string& message, const std::optional<std::string>& title) {
  showSnackbar(message, title, SnackbarType::warning);
}
void showErrorSnackbar(const std::string& message, const std::optional<std::string>& title) {
  showSnackbar(message, title, SnackbarType::error);
}

}  // namespace kestrune
