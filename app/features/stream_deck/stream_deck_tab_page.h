#pragma once
// The quick-deck tab: a toolbar over up to three panels chosen by the width the page gets — the
// action library, the grid card with the deck's two rows of tiles, and the inspector of the
// selected button; narrower pages share one switchable side panel between library and inspector.
// The page keeps no deck data: it shows the room state and sends every change to the room.

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/state/stream_subscription.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_surfaces.h"
#include "app/features/stream_deck/accessibility_permission_source.h"
#include "app/features/stream_deck/quick_deck_editor_model.h"

namespace kestrune {

class StreamDeckTabPage : public Gtk::Box {
 public:
  // `permission` may be null: the banner then never shows. `slotNumber` is the route's 1-based
  // slot, none for the first button.
  StreamDeckTabPage(std::shared_ptr<PairingRoomCubit> room, std::shared_ptr<AccessibilityPermissionSource> permission,
                    std::optional<int> slotNumber);
  ~StreamDeckTabPage() override;

  // The route gave a slot number again: only a new number moves the selection.
  void setSlotNumber(std::optional<int> slotNumber);

 private:
  // The deck index the editor works on (the selection, kept within the deck).
  int selectedIndex() const;
  bool isUnfolded(QuickDeckLibraryCategory category) const { return unfolded_.count(category) > 0; }

  struct LibraryGroupView {
    Gtk::Widget* header = nullptr;
    Gtk::Revealer* body = nullptr;
    AppIcon* chevron = nullptr;
  };

  void render(const PairingRoomState& state);
  // The tiles' and the inspector's live texts, set in place.
  void showLiveValues();
  void select(int slotIndex);
  // `toolbarOnly`: the body stays as it is (unless a full rebuild is due anyway).
  void scheduleRebuild(bool toolbarOnly = false);
  // Runs `work` on the loop's next turn unless the page is gone by then.
  void later(std::function<void()> work);
  void rebuild();
  void onBodyAllocated(int width, int height);
  void onToolbarAllocated(int width);
  void onGridAreaAllocated(int width, int height);

  Gtk::Widget* buildToolbar();
  Gtk::Widget* buildGridCard();
  Gtk::Widget* buildBanner();
  Gtk::Widget* buildGridRows();
  Gtk::Widget* buildLibraryPanel();
  Gtk::Widget* buildLibraryGroup(const quick_deck_editor::LibraryGroup& group);
  Gtk::Widget* buildLibraryRow(const DeckButtonItem& entry, bool isSelectedAction);
  Gtk::Widget* buildInspectorPanel();
  Gtk::Widget* buildCompactPanel();
  void fillCompactPanel();
  void toggleCategory(QuickDeckLibraryCategory category);

  // Drag and drop between tiles and from library rows onto tiles.
  void makeDragSource(Gtk::Widget& source, quick_deck_editor::DragPayload payload, double opacityWhileDragged);
  void makeDropTarget(CustomQuickActionTile& tile, int slotIndex);

  std::shared_ptr<PairingRoomCubit> room_;
  std::shared_ptr<AccessibilityPermissionSource> permission_;
  StreamSubscription roomSubscription_;
  StreamSubscription permissionSubscription_;
  sigc::connection themeChanged_, languageChanged_;
  sigc::connection pendingRebuild_;
  bool bodyStale_ = true;

  PairingRoomState state_;
  std::optional<int> slotNumber_;
  // The editor's own state, kept across room states.
  int selected_ = 0;
  std::set<QuickDeckLibraryCategory> unfolded_;
  bool compactInspector_ = false;

  quick_deck_editor::PanelArrangement arrangement_ = quick_deck_editor::PanelArrangement::threePanels;
  bool toolbarStacked_ = false;
  int gridWidth_ = 0;
  int gridHeight_ = 0;
  int bodyWidth_ = 0;
  // The least body width at which the grid's tiles fit beside the panel (0: not known to be more
  // than the arrangement's own threshold); a narrower body stacks the panels. Found again after a
  // theme or language change, which change what the tiles need.
  int sideBySideFrom_ = 0;
  std::optional<quick_deck_editor::DragPayload> dragged_;
  bool rebuildAfterDrag_ = false;

  Gtk::Box* toolbarHolder_ = nullptr;
  Gtk::Box* bodyHolder_ = nullptr;
  Gtk::Box* compactColumn_ = nullptr;
  CustomGroupedListItem* inspectorIdentity_ = nullptr;
  std::map<int, CustomQuickActionTile*> tiles_;
  std::map<QuickDeckLibraryCategory, LibraryGroupView> groups_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
