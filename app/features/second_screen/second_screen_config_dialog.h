#pragma once
// The "Second Screen" dialog: which window to share, its live preview, and the stream's quality,
// aspect, touch input and target players.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/second_screen/second_screen_cubit.h"
#include "app/features/permissions/permission_cubit.h"

namespace kestrune {

class CustomDialogHost;

// Opens the desktop preview and refreshes the window list while the dialog is shown; closes the
// preview when it goes. With `initialTargetPlayerNumber` and nothing shared or targeted yet, the
// stream is aimed at that player. With `permissions`, missing screen-recording (and, for window
// clicks, accessibility) permissions are shown with a way to grant them.
void showSecondScreenConfigDialog(CustomDialogHost& dialogs, std::shared_ptr<SecondScreenCubit> cubit,
                                  std::shared_ptr<PermissionCubit> permissions = nullptr,
                                  std::optional<int> initialTargetPlayerNumber = std::nullopt);

// The value the "Target Players" row shows: the single target, else 0 (all players).
int targetRowValue(const std::vector<int>& targetPlayerNumbers);
// Width / height of the preview picture for a preset and window; auto follows the window,
// clamped to 0.8..2.4, and 4:3 when its size is unknown.
double previewAspectRatio(SecondScreenAspectRatioPreset preset, int64_t windowWidth, int64_t windowHeight);
// A window's title and owner as the dialog shows them: the host's whole-desktop entry (id
// "root_desktop", whose texts are the host's own and go to phones as they are) in the user's
// language, every other window as the host lists it.
std::string shownWindowTitle(const CapturableWindowInfo& window);
std::string shownWindowOwner(const CapturableWindowInfo& window);

// The live preview picture: the latest JPEG scaled to fit, or a waiting text.
class SecondScreenPreviewPicture : public Gtk::DrawingArea {
 public:
  SecondScreenPreviewPicture();
  // Shows a new frame once it is decoded, away from the UI thread (one at a time; of frames that
  // come meanwhile only the latest is decoded next); a frame that does not decode keeps the
  // previous picture. Empty bytes show the waiting text.
  void setFrame(const std::shared_ptr<const std::vector<uint8_t>>& jpeg);
  void setAspectRatio(double ratio);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void decode(std::shared_ptr<const std::vector<uint8_t>> jpeg);

  Glib::RefPtr<Gdk::Pixbuf> picture_;
  bool hasBytes_ = false;
  double ratio_ = 4.0 / 3.0;
  bool decoding_ = false;
  std::shared_ptr<const std::vector<uint8_t>> waiting_;
  int generation_ = 0;  // counts ended shares
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // a decode that ends after the widget finds it gone
};

// The live preview card: which window is shared, who watches, the latest picture and a stop
// button. Follows the preview frames on its own; `update` sets what the header and shape say.
class SecondScreenLivePreviewBox : public Gtk::Box {
 public:
  SecondScreenLivePreviewBox(BroadcastStream<std::shared_ptr<const std::vector<uint8_t>>>& frames,
                             std::shared_ptr<const std::vector<uint8_t>> latestFrame, std::function<void()> onStop);
  void update(const CapturableWindowInfo& window, SecondScreenAspectRatioPreset preset, int64_t viewers);
  SecondScreenPreviewPicture& picture() { return picture_; }

 private:
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label title_;
  Gtk::Label viewers_;
  SecondScreenPreviewPicture picture_;
  std::function<void()> onStop_;
  StreamSubscription frameChanges_;
};

// The windows that can be shared, one radio row each; a loading or empty card when there are none.
// Choosing a row hands its window to `onChoose`, the selected one included.
class WindowPickerGroup : public Gtk::Box {
 public:
  WindowPickerGroup(const std::vector<CapturableWindowInfo>& windows, std::optional<int64_t> selectedWindowId,
                    bool isRefreshing, std::function<void(const CapturableWindowInfo&)> onChoose);
};

}  // namespace kestrune
