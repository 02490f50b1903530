#pragma once
// Toasts: short notices that appear at the top right of the window and leave by themselves: a
// notice after a few seconds, an error or a warning once it could be read whole (longer the longer
// it is).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/platform/timer_scheduler.h"

namespace kestrune {

enum class SnackbarType { success, error, warning, info };
enum class SnackbarVariant { squircle };

// A toast's one button ("Open Folder"): a tap runs it and the toast leaves.
struct SnackbarAction {
  std::string label;
  std::function<void()> run;
  // The toast is shown at least this long (a way back, such as an undo, needs time to be found).
  std::chrono::milliseconds shownAtLeast{0};
  // The button takes the keyboard focus as the toast appears: for what the user just did with the
  // keyboard, whose way back is then one key away (the focus goes back when the toast leaves).
  bool takesFocus = false;
  // Ctrl+Z runs it while the toast is shown: the button undoes what the user just did.
  bool answersUndoKey = false;
};

struct SnackbarItemData {
  std::string id;  // "snackbar_<n>"
  std::string message;
  std::optional<std::string> title;
  SnackbarType type = SnackbarType::info;
  SnackbarVariant variant = SnackbarVariant::squircle;
  std::chrono::milliseconds displayDuration{4000};  // see SnackbarService::displayDurationFor
  std::optional<SnackbarAction> action;
  bool visible = false;     // true from the frame after posting (starts the entry animation)
  bool dismissing = false;  // true while the exit animation runs
  bool disposed = false;

  bool hasTitle() const;
  // Height the stack reserves for the card: 60 with a title or a long message, else 46.
  double estimatedHeight() const;
};

// Where the toasts are shown: the window's overlay layer. The service asks it whether a window
// exists, mounts the layer while toasts are live, and runs work after the next frame.
class SnackbarOverlay {
 public:
  virtual ~SnackbarOverlay() = default;
  virtual void mount() = 0;
  virtual void unmount() = 0;
  virtual void afterNextFrame(std::function<void()> work) = 0;
};

// The process's toast list, newest first, at most 12. Main loop only.
class SnackbarService {
 public:
  using Item = std::shared_ptr<SnackbarItemData>;
  using Listener = std::function<void(const std::vector<Item>&)>;

  static constexpr std::size_t kMaxItems = 12;
  static constexpr std::chrono::milliseconds kDisplayDuration{4000};
  static constexpr std::chrono::milliseconds kRemovalSlack{600};
  static constexpr std::chrono::milliseconds kExitDuration{220};
  // Errors and warnings: a second and this much per character of title and text (about 15
  // characters a second, slow enough to copy a command from), never less than kDisplayDuration
  // nor more than kLongestDisplay.
  static constexpr std::chrono::milliseconds kReadingPerCharacter{65};
  static constexpr std::chrono::milliseconds kLongestDisplay{60000};

  // How long a toast of this kind and text is shown (before any hovering holds it).
  static std::chrono::milliseconds displayDurationFor(SnackbarType type, const std::optional<std::string>& title,
                                                      const std::string& message);

  explicit SnackbarService(std::shared_ptr<TimerScheduler> timers = nullptr);
  ~SnackbarService();

  // The window's overlay; without one (before the window is built) toasts are dropped.
  void attachOverlay(SnackbarOverlay* overlay);

  void show(const std::string& message, const std::optional<std::string>& title = std::nullopt,
            SnackbarType type = SnackbarType::info, std::optional<SnackbarAction> action = std::nullopt);
  // Removes a toast at once, or after its exit animation.
  void dismissById(const std::string& id, bool immediate = false);

  // Called after each change of the list (and of a toast's flags), with the list.
  int addListener(Listener listener);
  void removeListener(int id);

 private:
  void removeNow(const std::string& id);
  void publish();
  void startWallClockTimer(const std::string& id);

  std::shared_ptr<TimerScheduler> timers_;
  SnackbarOverlay* overlay_ = nullptr;
  bool mounted_ = false;
  std::vector<Item> items_;
  std::uint64_t counter_ = 0;
  std::map<std::string, TimerHandle> wallClockTimers_;
  std::map<std::string, TimerHandle> exitTimers_;
  std::map<int, Listener> listeners_;
  int nextListener_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Posting helpers for screens: they do nothing while no toast service is registered.
void showSnackbar(const std::string& message, const std::optional<std::string>& title, SnackbarType type,
                  std::optional<SnackbarAction> action = std::nullopt);
void showSuccessSnackbar(const std::string& message, const std::optional<std::string>& title = std::nullopt);
void showInfoSnackbar(const std::string& message, const std::optional<std::string>& title = std::nullopt);
void showWarningSnackbar(const std::string& message, const std::optional<std::string>& title = std::nullopt);
void showErrorSnackbar(const std::string& message, const std::optional<std::string>& title = std::nullopt);

}  // namespace kestrune
