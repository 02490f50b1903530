#pragma once
// The controller layout studio: a toolbar (orientation, touchpad, undo and redo, snap, symmetry,
// theme, the target player and its push button), the phone canvas card, and beside it the layers
// and templates panel and the inspector, arranged after the page's width. Everything it shows
// comes from the layout editor and the room; everything it does is an editor operation.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/state/stream_subscription.h"
#include "app/core/views/wrap_box.h"
#include "app/features/layout/layout_editor_cubit.h"
#include "app/features/stream_deck/quick_deck_editor_model.h"

namespace kestrune {

class CustomDialogHost;
class PhoneCockpitCanvas;

struct LayoutStudioDeps {
  std::shared_ptr<LayoutEditorCubit> editor;
  std::shared_ptr<PairingRoomCubit> room;  // none: every target counts as not connected
  // Whether the user is signed in now (read once when the save dialog opens); none: signed out.
  std::function<bool()> isAuthenticated;
  // Opens the theme studio for a player with the studio's working layout; none: the button is off.
  std::function<void(int targetPlayer, const CockpitLayoutConfig& layout)> openThemeStudio;
  // Where the save dialog is shown; none: the window's dialog layer.
  std::function<CustomDialogHost*()> dialogs;
};

class LayoutStudioPage : public Gtk::Box {
 public:
  explicit LayoutStudioPage(LayoutStudioDeps deps);
  ~LayoutStudioPage() override;

  // The elements a canvas mode shows, bottom to top: all sixteen, or fourteen without touchpad.
  static std::vector<CockpitElementId> elementsForMode(bool withTouchpad);
  static std::string labelFor(CockpitElementId id);
  static std::string shortCodeFor(CockpitElementId id);
  // Opens the save-as-template dialog (what the inspector's button does).
  void showSaveTemplateDialog();

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_map() override;
  // The least width is that of the narrowest arrangement, whichever the page shows now: a wide
  // arrangement's own least width would keep the window from shrinking past it in one request.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;

 private:
  void render(const LayoutEditorState& state);
  void renderCurrent() { render(editor_->state()); }
  void arrange(quick_deck_editor::PanelArrangement arrangement);
  void rebuildToolbar(const LayoutEditorState& state);
  void rebuildSidePanel(const LayoutEditorState& state);
  void rebuildInspector(const LayoutEditorState& state);
  void rebuildCanvasCard(const LayoutEditorState& state);
  bool targetConnected(const LayoutEditorState& state) const;
  bool onKey(GdkEventKey* event);
  Gtk::Widget* inspectorContent(const LayoutEditorState& state);

  LayoutStudioDeps deps_;
  std::shared_ptr<LayoutEditorCubit> editor_;
  StreamSubscription editorSubscription_;
  StreamSubscription roomSubscription_;
  // The body's arrangement: the console pages' rule (three panels from 1040, two from 640).
  // Until the page has a width it asks for the least (the stacked panels): three panels side by
  // side made a small window wider before the page was first laid out, and it stayed so.
  quick_deck_editor::PanelArrangement arrangement_ = quick_deck_editor::PanelArrangement::stacked;
  sigc::connection arrangeIdle_;
  sigc::connection themeChanged_, languageChanged_;
  bool sliderActive_ = false;
  bool deferred_ = false;  // panels left stale during a gesture; rebuilt when it ends
  std::string toolbarKey_, sideKey_, inspectorKey_, canvasCardKey_;

  // The page scrolls as a whole once the window is too low for the toolbar, a usable canvas and
  // the panels; in taller windows it fills the height and never scrolls.
  Gtk::ScrolledWindow scroll_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box toolbarSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Grid body_;
  Gtk::Box sideSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box inspectorSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box canvasCard_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box statusRow_{Gtk::ORIENTATION_HORIZONTAL};
  WrapBox presetRow_{6, 6};
  Gtk::Label hint_;
  PhoneCockpitCanvas* canvas_ = nullptr;
  int toolbarWidth_ = 0;
};

}  // namespace kestrune
