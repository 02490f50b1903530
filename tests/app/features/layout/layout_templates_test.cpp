// Custom templates of the layout studio: saving, sharing, deleting, and what survives a restart.
#include <gtest/gtest.h>

#include "core/src/layout/custom_layout_templates.h"
#include "tests/app/features/layout/layout_editor_support.h"

namespace kestrune::layout_test {
namespace {

// Checks that the editor keeps its in-memory template list, the stored JSON and the shared
// catalogue rows in step through saves, deletes and a restart. The editor works through callbacks,
// so a test starts an operation and then pumps the store and the fake backend by hand until its
// flag is set. The tests then compare state() with what was stored or sent. New templates go to
// the front of the list, so expected titles read newest first.
std::vector<std::string> titles(const SharedList<ControllerLayoutModel>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.title);
  return out;
}

class LayoutTemplatesTest : public LayoutEditorTest {
 protected:
  // Runs a save to its end: the store reaches the disk, the backend answers.
  void save(bool isPublic, const std::string& name) {
    bool done = false;
    editor->saveCustomTemplate(isPublic, name, [&] { done = true; });
    finish(done);
  }
  // Each round flushes the store and then runs the backend's waiting calls, because one step's
  // completion may queue the next. Ten rounds bound the wait, so a callback that never comes fails
  // the test instead of hanging it.
  void finish(bool& done) {
    for (int i = 0; i < 10 && !done; ++i) {
      store->flush();
      if (backend) backend->runPending();
    }
    // A failed ASSERT returns only from this helper; the calling test carries on.
    ASSERT_TRUE(done);
  }
  // Gives a JSON null when the key holds no value.
  nlohmann::json stored() { return store->read(CustomLayoutTemplates::kStoreKey).value.value_or(nullptr); }
};

TEST_F(LayoutTemplatesTest, SavedTemplateComesFirstNamesTheToolbarAndLeavesTheLayoutAlone) {
  auto& editor = make();
  editor.setButtonStyle(FaceButtonStyle::wiiRemote);
  editor.setElementCoordinates(E::home, 0.4, 0.3);
  // Taken after the edits above, so any later difference comes from the saves alone.
  const auto layout = state().workingConfig;
  const auto undo = state().undoStack.size();
  const int writes = settings->layoutWrites;

  save(false, "  My Layout!!  ");
  save(false, "Second");
  ASSERT_EQ(titles(state().customTemplates), (std::vector<std::string>{"Second", "My Layout!!"}));
  const auto& first = state().customTemplates[1];
  // Both saves ran without the test moving the clock, so the first owns this stamp and the second
  // must differ.
  const std::string stamp = std::to_string(clock->wallMillisSinceEpoch());
  EXPECT_EQ(first.id, "custom-" + stamp);
  // The title is only trimmed, while the slug is also lowercased and loses its punctuation: "  My
  // Layout!!  " gives "My Layout!!" and "my-layout-" plus the stamp.
  EXPECT_EQ(first.slug, "my-layout-" + stamp);
  EXPECT_EQ(first.layoutData, layout);
  EXPECT_EQ(first.buttonStyle, FaceButtonStyle::wiiRemote);
  EXPECT_EQ(first.description, "Drag-and-drop editing and live preview");
  EXPECT_NE(state().customTemplates[0].id, first.id) << "a save in the same millisecond gets its own id";

  EXPECT_EQ(state().activeTemplateTitle, "Second");
  EXPECT_EQ(state().activeTemplateSlug, state().customTemplates[0].slug);
  EXPECT_EQ(state().statusMessage, "Second");
  EXPECT_FALSE(state().isSaving);
  EXPECT_EQ(state().workingConfig, layout);
  EXPECT_EQ(state().undoStack.size(), undo);
  EXPECT_EQ(settings->layoutWrites, writes);
  EXPECT_EQ(CustomLayoutTemplates::read(stored()), state().customTemplates.items());

  editor.clearStatusMessage();
  EXPECT_EQ(state().statusMessage, std::nullopt);
  // A copy, so the comparison below covers the whole state.
  const auto before = state();
  editor.saveCustomTemplate(false, "   ");
  EXPECT_EQ(state(), before) << "a blank name does nothing";
}

TEST_F(LayoutTemplatesTest, SavesStartedTogetherAreAllKept) {
  auto& editor = make();
  int finished = 0;
  for (const char* name : {"One", "Two", "Three"}) editor.saveCustomTemplate(false, name, [&] { ++finished; });
  EXPECT_TRUE(state().isSaving);
  bool deleted = false;
  // Two's id is predictable before its save has finished: One takes the current millisecond and
  // Two the next one up.
  editor.deleteCustomTemplate("custom-" + std::to_string(clock->wallMillisSinceEpoch() + 1), [&] { deleted = true; });
  finish(deleted);
  // Only the delete was waited for, so a count of three shows the saves queued ahead of it
  // completed first.
  EXPECT_EQ(finished, 3);
  EXPECT_FALSE(state().isSaving);
  EXPECT_EQ(titles(state().customTemplates), (std::vector<std::string>{"Three", "One"})) << "Two was deleted";
  EXPECT_EQ(CustomLayoutTemplates::read(stored()), state().customTemplates.items());
}

TEST_F(LayoutTemplatesTest, OnlyASharedSaveReachesTheCatalogue) {
  backend = std::make_shared<testing::FakeHostedBackend>();
  backend->userId = "user-7";
  make();

  save(false, "Private");
  EXPECT_TRUE(backend->upserts.empty()) << "private unless the user shares it";
  EXPECT_FALSE(state().customTemplates[0].isPublic);

  save(true, "Shared");
  ASSERT_EQ(backend->upserts.size(), 1u);
  const auto& [table, row] = backend->upserts[0];
  EXPECT_EQ(table, "controller_layouts");
  EXPECT_EQ(row["title"], "Shared");
  EXPECT_EQ(row["is_public"], true);
  EXPECT_EQ(row["author_id"], "user-7");
  EXPECT_FALSE(row.contains("id"));

  backend->userId.reset();
  backend->failUpsert = "offline";
  save(true, "Failed Share");
  // The fake records the refused upsert too, hence two entries.
  EXPECT_EQ(backend->upserts.size(), 2u);
  EXPECT_FALSE(backend->upserts[1].second.contains("author_id")) << "nobody signed in";
  EXPECT_EQ(titles(state().customTemplates), (std::vector<std::string>{"Failed Share", "Shared", "Private"}))
      << "a failed share keeps the local save";
  EXPECT_EQ(state().statusMessage, "Failed Share");

  // With no backend, a shared save must still complete from the local store alone.
  backend.reset();
  save(true, "No Backend");
  EXPECT_EQ(state().customTemplates.size(), 4u);
}

TEST_F(LayoutTemplatesTest, TemplatesAndTheLayoutSurviveARestart) {
  auto& before = make();
  before.initialize();
  before.setElementCoordinates(E::leftStick, 0.25, 0.5);
  save(false, "Keep Me");
  save(false, "Delete Me");
  save(false, "Keep Me Too");
  // Newest first, index 1 is "Delete Me". The id is copied because the delete changes the list.
  const std::string doomed = state().customTemplates[1].id;
  bool deleted = false;
  before.deleteCustomTemplate(doomed, [&] { deleted = true; });
  finish(deleted);
  before.close();
  // Ends the life of the object `before` refers to, so that reference must not be used from here
  // on.
  editor.reset();
  store.reset();  // the store flushes and lets go of its folder
  openStore();

  // This local reference hides the fixture's pointer of the same name for the rest of the test.
  auto& editor = make();
  editor.initialize();
  EXPECT_EQ(titles(state().customTemplates), (std::vector<std::string>{"Keep Me Too", "Keep Me"}));
  EXPECT_EQ(state().workingConfig, settings->layout);
  EXPECT_EQ(placement(E::leftStick).x, 0.25);
  EXPECT_EQ(state().activeTemplateTitle, "Modern Asymmetric") << "the title is not restored";

  editor.applyTemplate(state().customTemplates[0]);
  EXPECT_EQ(state().workingConfig, state().customTemplates[0].layoutData);
  EXPECT_EQ(pushes.back().slug, state().customTemplates[0].slug);
}

TEST_F(LayoutTemplatesTest, AStoredListWithBadItemsLoadsTheGoodOnes) {
  const auto good = CustomLayoutTemplates::make("Good", FaceButtonStyle::xbox, CockpitLayoutConfig::wiiRemotePortrait(),
                                                false, 5, "d");
  // Written before the editor initializes, so loading meets three items: a bare number, one valid
  // template, and an object whose slug is a boolean.
  store->write(CustomLayoutTemplates::kStoreKey,
               nlohmann::json::array({7, CustomLayoutTemplates::toStored({good})[0], {{"slug", false}}}));
  auto& editor = make();
  editor.initialize();
  EXPECT_EQ(titles(state().customTemplates), (std::vector<std::string>{"Good"}));

  // Saving after a partly unreadable load must keep the template that was recovered.
  save(false, "New");
  EXPECT_EQ(titles(state().customTemplates), (std::vector<std::string>{"New", "Good"}));
}

}  // namespace
}  // namespace kestrune::layout_test
