// Undo and redo of the layout studio: depth, order and branching.
#include "core/src/layout/layout_edit_history.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune {
namespace {

// Layouts told apart by the left stick's x.
CockpitLayoutConfig layoutNumber(int n) {
  // Steps of 0.01 from 0.02 keep the numbers used here well inside the canvas: layout 36 has x
  // 0.38.
  CockpitLayoutConfig config;
  config.touchpadLayout =
      CockpitCanvasLayout({{CockpitElementId::leftStick, CockpitElementPlacement::create(0.02 + n * 0.01, 0.5, 1, 1, 1, true)}});
  return config;
}

int numberOf(const CockpitLayoutConfig& config) {
  // Rounds instead of cutting off, because the division can come out a hair below the whole number
  // and a plain cast would then give one less.
  return static_cast<int>(std::lround((config.touchpadLayout.placementOf(CockpitElementId::leftStick).x - 0.02) / 0.01));
}

std::vector<int> numbers(const SharedList<CockpitLayoutConfig>& stack) {
  std::vector<int> out;
  for (const auto& c : stack) out.push_back(numberOf(c));
  return out;
}

TEST(LayoutEditHistory, KeepsTheNewest35AndDropsTheOldest) {
  LayoutEditHistory history;
  // Layouts 0 to 35 are 36 snapshots, one more than fits, so exactly one has to go.
  for (int n = 0; n < 36; ++n) history = history.withSnapshot(layoutNumber(n));
  ASSERT_EQ(history.undoStack.size(), LayoutEditHistory::kDepth);
  EXPECT_EQ(numberOf(history.undoStack[0]), 1) << "layout 0 dropped out";
  EXPECT_EQ(numberOf(history.undoStack.back()), 35);

  // Undoing all of them walks back to layout 1, then stops.
  CockpitLayoutConfig current = layoutNumber(36);
  int undone = 0;
  // Each undo puts the layout passed in onto the redo stack and hands back the newest snapshot.
  // The first call stores 36 and returns 35, the last stores 2 and returns 1.
  while (auto move = history.undo(current)) {
    current = move->layout;
    // The returned history has to be taken over, or the next undo would hand out the same snapshot
    // again and the loop would not end.
    history = move->history;
    ++undone;
  }
  EXPECT_EQ(undone, 35);
  EXPECT_EQ(numberOf(current), 1);
  EXPECT_EQ(history.redoStack.size(), 35u);
  EXPECT_EQ(numberOf(history.redoStack.back()), 2) << "the most recently undone is last";
}

TEST(LayoutEditHistory, UndoRedoAndANewEditBranching) {
  // Edits 0 -> 1 -> 2 -> 3.
  LayoutEditHistory history;
  CockpitLayoutConfig current = layoutNumber(0);
  for (int n = 1; n <= 3; ++n) {
    // The snapshot is taken before the change, so the undo stack holds the earlier layouts and not
    // the current one.
    history = history.withSnapshot(current);
    current = layoutNumber(n);
  }
  EXPECT_EQ(numbers(history.undoStack), (std::vector<int>{0, 1, 2}));

  auto back = history.undo(current);  // at 2
  ASSERT_TRUE(back);
  back = back->history.undo(back->layout);  // at 1
  ASSERT_TRUE(back);
  EXPECT_EQ(numberOf(back->layout), 1);
  EXPECT_EQ(numbers(back->history.undoStack), (std::vector<int>{0}));
  // Redo takes from the end, so 2 comes back before 3.
  EXPECT_EQ(numbers(back->history.redoStack), (std::vector<int>{3, 2}));

  auto forward = back->history.redo(back->layout);  // at 2 again
  ASSERT_TRUE(forward);
  EXPECT_EQ(numberOf(forward->layout), 2);
  EXPECT_EQ(numbers(forward->history.undoStack), (std::vector<int>{0, 1}));
  EXPECT_EQ(numbers(forward->history.redoStack), (std::vector<int>{3}));

  // A new edit from 2 forgets the undone 3.
  const LayoutEditHistory branched = forward->history.withSnapshot(forward->layout);
  // Keeping 3 would let a redo jump to a layout that does not follow from the new edit.
  EXPECT_TRUE(branched.redoStack.empty());
  EXPECT_FALSE(branched.redo(layoutNumber(9)));
  EXPECT_EQ(numbers(branched.undoStack), (std::vector<int>{0, 1, 2}));

  EXPECT_FALSE(LayoutEditHistory{}.undo(current)) << "nothing to undo";
}

}  // namespace
}  // namespace kestrune
