#pragma once
// Undo and redo of the layout studio: two stacks of whole layouts. The undo stack holds older
// layouts, oldest first, at most kDepth; the redo stack holds undone ones, the most recently
// undone last. Both are immutable lists, so a state that carries them copies cheaply.

#include <cstddef>
#include <optional>

#include "core/src/common/shared_list.h"
#include "core/src/layout/cockpit_layout_config.h"

namespace kestrune {

struct LayoutEditHistory {
  static constexpr std::size_t kDepth = 35;

  SharedList<CockpitLayoutConfig> undoStack;
  SharedList<CockpitLayoutConfig> redoStack;

  // Before an edit: `current` goes on top of the undo stack (the oldest entry drops out beyond
  // kDepth) and the redo stack empties.
  LayoutEditHistory withSnapshot(const CockpitLayoutConfig& current) const;

  struct Move;
  // The layout to go back to and the stacks after it, or nothing when there is nothing to undo.
  std::optional<Move> undo(const CockpitLayoutConfig& current) const;
  std::optional<Move> redo(const CockpitLayoutConfig& current) const;

  bool operator==(const LayoutEditHistory&) const = default;
};

struct LayoutEditHistory::Move {
  CockpitLayoutConfig layout;
  LayoutEditHistory history;
};

}  // namespace kestrune
