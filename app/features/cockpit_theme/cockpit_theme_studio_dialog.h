#pragma once
// The theme studio: a large modal card with the top bar (import, export, publish, target player,
// push, close), the catalogue, the live preview and the inspector.

#include <gtkmm.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/views/adaptive_choice.h"
#include "app/core/views/wrap_box.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/views/custom_dialog.h"
#include "app/features/cockpit_theme/cockpit_theme_preview.h"
#include "app/features/cockpit_theme/cockpit_theme_studio_cubit.h"
#include "app/features/cockpit_theme/theme_inspector_column.h"

namespace kestrune {

class CustomElevatedButton;
class CustomIconButton;

// Where the studio takes the layout to show and embed when its opener passes none (the layout
// studio's working layout once that exists).
class StudioLayoutSource {
 public:
  virtual ~StudioLayoutSource() = default;
  virtual std::optional<CockpitLayoutConfig> currentLayout(int targetPlayerNumber) const = 0;
};

// The layout the target player's phone was last given by the room.
class RoomStudioLayoutSource final : public StudioLayoutSource {
 public:
  explicit RoomStudioLayoutSource(std::shared_ptr<PairingRoomCubit> room) : room_(std::move(room)) {}
  std::optional<CockpitLayoutConfig> currentLayout(int targetPlayerNumber) const override;

 private:
  std::shared_ptr<PairingRoomCubit> room_;
};

class CockpitThemeStudioDialog : public Gtk::Overlay {
 public:
  // `room` may be null (pushes then send nothing); `onClose` takes the dialog down.
  CockpitThemeStudioDialog(std::shared_ptr<CockpitThemeStudioCubit> cubit, std::shared_ptr<PairingRoomCubit> room,
                           std::optional<CockpitLayoutConfig> currentStudioLayout, std::function<void()> onClose);
  ~CockpitThemeStudioDialog() override;

  const std::optional<CockpitLayoutConfig>& currentStudioLayout() const { return currentStudioLayout_; }
  // Below this width the catalogue and the inspector take a larger share of the studio.
  static constexpr int kNarrowStudioWidth = 900;

  // The top bar's actions.
  void openImportPrompt();
  void confirmImportPrompt();
  void exportTheme();
  void pushTheme();
  // Closes the studio; with edits that nothing kept, asks first whether to keep or discard them.
  void close();
  // Escape: the import prompt first, then the studio.
  bool handleKey(GdkEventKey* event);

 protected:
  void on_hierarchy_changed(Gtk::Widget* previous) override;
  // As wide as the window allows (1180 design units at most), whatever its content wants: the
  // studio keeps one width for a window while its texts and actions change.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;

 private:
  void fitToWindow();
  int fitWidth_ = 0;
  void render(const CockpitThemeStudioState& state);
  void onMessages(const CockpitThemeStudioState& state);
  void syncControllersFromTheme(const CockpitThemeModel& theme);
  void rebuildTopBarActions();
  void rebuildCatalog(const CockpitThemeStudioState& state);
  bool targetConnected() const;
  void showImportPrompt();
  void showUnkeptEditsPrompt();
  // Closes the studio for good (once the prompt that runs this has returned).
  void closeLater();
  void closeNow();

  std::shared_ptr<CockpitThemeStudioCubit> cubit_;
  std::shared_ptr<PairingRoomCubit> room_;
  std::optional<CockpitLayoutConfig> currentStudioLayout_;
  std::function<void()> onClose_;
  bool closed_ = false;

  Glib::RefPtr<Gtk::EntryBuffer> nameController_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::EntryBuffer> backgroundController_ = Gtk::EntryBuffer::create();
  Glib::RefPtr<Gtk::TextBuffer> importController_ = Gtk::TextBuffer::create();

  Gtk::Box frame_{Gtk::ORIENTATION_VERTICAL};
  // The first of its forms that fits the width shows: the title and all actions on one line, else
  // the actions on lines below the title. No button is ever cut.
  AdaptiveChoice topBar_;
  Gtk::Grid* columnsGrid_ = nullptr;
  std::array<Gtk::Widget*, 3> columnShares_{};
  Gtk::Box columns_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box catalogColumn_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box catalogList_{Gtk::ORIENTATION_VERTICAL};
  Gtk::ScrolledWindow catalogScroll_;
  ThemeLivePreviewCard preview_;
  ThemeInspectorColumn* inspector_ = nullptr;
  std::string actionsKey_;
  // The selected id and slug and the themes the catalogue column shows now.
  std::optional<std::pair<std::string, std::vector<CockpitThemeModel>>> shownCatalog_;
  std::optional<CockpitThemeStudioState> previous_;
  CustomDialogHost prompt_{*this};
  Gtk::TextView* promptField_ = nullptr;

  StreamSubscription states_;
  StreamSubscription roomStates_;
  sigc::connection keys_;
  sigc::connection resizes_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Opens the studio on the window's dialog layer for one player (1..8), with the layout studio's
// working layout when one is given, else the layout the registered StudioLayoutSource names.
// Returns the dialog, or nullptr when no window exists yet.
CockpitThemeStudioDialog* showCockpitThemeStudio(int targetPlayerNumber,
                                                 std::optional<CockpitLayoutConfig> currentStudioLayout = std::nullopt);
// The same on a given dialog layer, with the studio's environment.
CockpitThemeStudioDialog* showCockpitThemeStudioOn(CustomDialogHost& host, int targetPlayerNumber,
                                                   std::optional<CockpitLayoutConfig> currentStudioLayout,
                                                   std::shared_ptr<PairingRoomCubit> room,
                                                   CockpitThemeStudioEnvironment environment = {});

}  // namespace kestrune
