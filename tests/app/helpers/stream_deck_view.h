#pragma once
// The quick-deck tab's parts as tests find them in the real widget tree.

#include <gtkmm.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/custom_surfaces.h"
#include "app/features/stream_deck/quick_deck_editor_model.h"
#include "tests/support/widget_tree.h"

namespace kestrune::test {

// The tab's parts as a person finds them: by the names the page gives its parts, by the texts they
// show, by type and place.
struct DeckView {
  Gtk::Widget& page;
  template <class T = Gtk::Widget>
  T* named(const std::string& name) const {
    return widget_tree::named<T>(page, name);
  }
  // The tile of a slot of the deck.
  CustomQuickActionTile* tileOf(int slot) const { return named<CustomQuickActionTile>("stream_deck_tile_" + std::to_string(slot)); }
  // The slots of the tiles of row 1 and row 2, left to right, as drawn.
  std::vector<std::vector<int>> drawnRows() const {
    std::vector<std::vector<int>> rows;
    auto* grid = named("stream_deck_grid");
    if (grid == nullptr) return rows;
    for (auto* line : widget_tree::all<Gtk::Grid>(*grid)) {
      std::vector<std::pair<int, int>> placed;  // column, slot
      for (auto* tile : widget_tree::all<CustomQuickActionTile>(*line)) {
        const std::string name = tile->get_name();
        placed.emplace_back(line->child_property_left_attach(*tile).get_value(),
                            std::stoi(name.substr(std::string("stream_deck_tile_").size())));
      }
      std::sort(placed.begin(), placed.end());
      std::vector<int> row;
      for (auto [column, slot] : placed) row.push_back(slot);
      rows.push_back(row);
    }
    return rows;
  }
  // The slot of the tile drawn as selected; -1 when none is.
  int selectedIndex() const {
    for (auto* tile : widget_tree::all<CustomQuickActionTile>(page)) {
      if (tile->options().isSelected) {
        return std::stoi(std::string(tile->get_name()).substr(std::string("stream_deck_tile_").size()));
      }
    }
    return -1;
  }
  // Which panels show: the library and the inspector beside the grid, one switchable panel beside
  // it, or that panel below it.
  quick_deck_editor::PanelArrangement arrangement() const {
    auto* compact = named("stream_deck_compact_panel");
    if (compact == nullptr) return quick_deck_editor::PanelArrangement::threePanels;
    int x = 0, y = 0;
    compact->translate_coordinates(*named("stream_deck_grid"), 0, 0, x, y);
    return y > 0 ? quick_deck_editor::PanelArrangement::stacked : quick_deck_editor::PanelArrangement::sideBySide;
  }
  // The toolbar's buttons sit on a line below its title.
  bool toolbarIsStacked() const {
    auto* sync = named("stream_deck_sync");
    auto* title = widget_tree::first<Gtk::Label>(*widget_tree::first<CustomSurfaceCard>(page));
    int x = 0, y = 0;
    sync->translate_coordinates(*title, 0, 0, x, y);
    return y >= title->get_allocated_height();
  }
  // The switchable panel shows the inspector (not the library).
  bool compactShowsInspector() const {
    auto* compact = named("stream_deck_compact_panel");
    return compact != nullptr && widget_tree::named(*compact, "stream_deck_inspector") != nullptr;
  }
  static std::string titleOf(app::NativeDeckActionType action) {
    for (const auto& group : quick_deck_editor::libraryGroups(0)) {
      for (const auto& item : group.items) {
        if (item.actionType == action) return item.title();
      }
    }
    return {};
  }
  static std::string titleOf(QuickDeckLibraryCategory category) {
    for (const auto& group : quick_deck_editor::libraryGroups(0)) {
      if (group.category == category) return group.title;
    }
    return {};
  }
  // The library's row of an action, found by its title; null while the library is not shown.
  Gtk::Widget* libraryRowOf(app::NativeDeckActionType action) const {
    return widget_tree::namedWithText(page, "stream_deck_library_row", titleOf(action));
  }
  Gtk::Widget* libraryTriggerOf(app::NativeDeckActionType action) const {
    auto* row = libraryRowOf(action);
    return row ? widget_tree::named(*row, "stream_deck_library_trigger") : nullptr;
  }
  Gtk::Widget* libraryGroupHeaderOf(QuickDeckLibraryCategory category) const {
    return widget_tree::namedWithText(page, "stream_deck_group_header", titleOf(category));
  }
  // The folding part of a group, below its header.
  Gtk::Revealer* libraryGroupBodyOf(QuickDeckLibraryCategory category) const {
    auto* header = libraryGroupHeaderOf(category);
    return header ? widget_tree::first<Gtk::Revealer>(*header->get_parent()) : nullptr;
  }
  bool isUnfolded(QuickDeckLibraryCategory category) const {
    auto* body = libraryGroupBodyOf(category);
    return body != nullptr && body->get_reveal_child();
  }
  CustomElevatedButton* lastActionButton() const { return named<CustomElevatedButton>("stream_deck_last_action"); }
  CustomElevatedButton* toolbarSyncButton() const { return named<CustomElevatedButton>("stream_deck_sync"); }
  // The inspector's trigger button, below its list.
  CustomElevatedButton* inspectorTriggerButton() const {
    auto* inspector = named("stream_deck_inspector");
    return inspector ? widget_tree::first<CustomElevatedButton>(*inspector) : nullptr;
  }
  Gtk::Widget* inspectorSpanChoice() const { return named("stream_deck_span_choice"); }
  // The switch between library and inspector at the head of the switchable panel.
  Gtk::Widget* compactModeChoice() const {
    auto* compact = named("stream_deck_compact_panel");
    return compact ? widget_tree::first<SegmentedControlBase>(*compact) : nullptr;
  }
  Gtk::Widget* accessibilityBanner() const { return named("stream_deck_accessibility_banner"); }
  // The status line over the grid.
  std::string gridStatusText() const {
    auto* header = named("stream_deck_grid_header");
    return header ? widget_tree::firstText(*header) : std::string();
  }
  // The caption over the inspector's list.
  std::string inspectorHeaderText() const {
    auto* inspector = named("stream_deck_inspector");
    auto* title = inspector ? widget_tree::named<Gtk::Label>(*inspector, "custom_grouped_list_caption") : nullptr;
    return title ? std::string(title->get_text()) : std::string();
  }
};

}  // namespace kestrune::test
