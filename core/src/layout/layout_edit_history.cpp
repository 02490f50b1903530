/*
 * Moves whole layouts between two stacks, building new stacks and leaving the current history
 * untouched. Undo and redo each take the top of one stack and push the caller's current layout
 * onto the other, so a step can be reversed.
 */
#include "core/src/layout/layout_edit_history.h"

#include <vector>

namespace kestrune {
namespace {

using Stack = SharedList<CockpitLayoutConfig>;

Stack pushed(const Stack& stack, const CockpitLayoutConfig& layout, std::size_t depth) {
  std::vector<CockpitLayoutConfig> items;
  // Leaves room for the new entry by dropping the oldest: at depth 35, a full stack keeps its
  // newest 34. depth must be at least 1, or depth - 1 wraps around.
  const std::size_t keep = stack.size() + 1 > depth ? depth - 1 : stack.size();
  items.reserve(keep + 1);
  items.insert(items.end(), stack.end() - static_cast<std::ptrdiff_t>(keep), stack.end());
  items.push_back(layout);
  return Stack(std::move(items));
}

// The stack must not be empty; undo and redo check that first.
Stack popped(const Stack& stack) { return Stack(std::vector<CockpitLayoutConfig>(stack.begin(), stack.end() - 1)); }

}  // namespace

LayoutEditHistory LayoutEditHistory::withSnapshot(const CockpitLayoutConfig& current) const {
  return {pushed(undoStack, current, kDepth), Stack()};
}

std::optional<LayoutEditHistory::Move> LayoutEditHistory::undo(const CockpitLayoutConfig& current) const {
  if (undoStack.empty()) return std::nullopt;
  // Redo only ever holds what undo took off, so it never outgrows the undo depth.
  return Move{undoStack.back(), {popped(undoStack), pushed(redoStack, current, kDepth)}};
}

std::optional<LayoutEditHistory::Move> LayoutEditHistory::redo(const CockpitLayoutConfig& current) const {
  if (redoStack.empty()) return std::nullopt;
  return Move{redoStack.back(), {pushed(undoStack, current, kDepth), popped(redoStack)}};
}

}  // namespace kestrune
