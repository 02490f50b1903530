// The official template list: built-ins until the backend's public rows arrive.
#include <gtest/gtest.h>

#include "app/core/theme/text_language.h"
#include "app/features/layout/layout_catalog_cubit.h"
#include "tests/support/fake_hosted_backend.h"

namespace kestrune::layout_test {
namespace {

// Checks how the template catalogue keeps its built-in list apart from the rows a backend query
// brings. The tests put rows in the fake backend's controller_layouts table, start a load with a
// done callback and compare the slugs or the whole state afterwards. With the backend deferred,
// the answer waits for runPending(), so the state between request and answer can be checked;
// otherwise the load is finished when load() returns.
std::vector<std::string> slugs(const std::vector<ControllerLayoutModel>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.slug);
  return out;
}

// The built-ins are the official list whatever the backend holds; its public rows are the
// community list, which a failed fetch leaves as it was.
TEST(LayoutCatalogCubitTest, KeepsTheBuiltInsOfficialAndListsRowsAsCommunity) {
  const auto builtIns = ControllerLayoutCatalog::builtInLayouts();
  auto backend = std::make_shared<testing::FakeHostedBackend>();
  backend->deferred = true;
  LayoutCatalogCubit catalog(std::make_shared<LayoutRepository>(backend));
  struct Case {
    const char* name;
    std::vector<BackendRow> rows;
    std::optional<std::string> failure;
    std::vector<std::string> community;
  };
  // The cases share one catalogue and run in this order: the failed query expects the slug that
  // the first case fetched, and the last case then shows that a successful empty answer, unlike a
  // failure, clears the list.
  const std::vector<Case> cases = {
      {"public rows are community templates", {builtIns.at(2).toSupabase()}, std::nullopt, {builtIns.at(2).slug}},
      {"a failed query keeps the community list", {}, "offline", {builtIns.at(2).slug}},
      {"no rows: no community templates", {}, std::nullopt, {}},
  };
  EXPECT_EQ(slugs(catalog.state().layouts), slugs(builtIns));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->tables["controller_layouts"] = c.rows;
    backend->failSelect = c.failure;
    bool done = false;
    catalog.load([&] { done = true; });
    EXPECT_TRUE(catalog.state().isLoading);
    EXPECT_FALSE(done);
    EXPECT_EQ(backend->runPending(), 1) << "every load asks the backend";
    EXPECT_TRUE(done);
    EXPECT_FALSE(catalog.state().isLoading);
    EXPECT_EQ(slugs(catalog.state().layouts), slugs(builtIns));
    EXPECT_EQ(slugs(catalog.state().community), c.community);
  }
  catalog.close();
}

TEST(LayoutCatalogCubitTest, AnAnswerAfterCloseChangesNothingButStillReportsDone) {
  auto backend = std::make_shared<testing::FakeHostedBackend>();
  backend->deferred = true;
  backend->tables["controller_layouts"] = {ControllerLayoutCatalog::builtInLayouts().at(0).toSupabase()};
  LayoutCatalogCubit catalog(std::make_shared<LayoutRepository>(backend));
  bool done = false;
  catalog.load([&] { done = true; });
  // Taken while the request is still out, so the comparison below is with the loading state, not
  // with an idle one.
  const auto before = catalog.state();
  catalog.close();
  EXPECT_EQ(backend->runPending(), 1);
  EXPECT_TRUE(done);
  EXPECT_EQ(catalog.state(), before);

  bool again = false;
  catalog.load([&] { again = true; });
  EXPECT_TRUE(again) << "a closed holder answers at once";
  // No query was queued, so the callback above came from load() itself rather than from an answer.
  EXPECT_EQ(backend->runPending(), 0);
}

// After a language switch the built-in templates take new texts; a community row keeps its own.
TEST(LayoutCatalogCubitTest, ALanguageSwitchLeavesTheBackendsRowsAsTheyCame) {
  ControllerLayoutModel community = ControllerLayoutCatalog::builtInLayouts().at(3);
  community.title = "Couch Retro";
  BackendRow row = community.toSupabase();
  row["id"] = "5b0e";
  auto backend = std::make_shared<testing::FakeHostedBackend>();
  backend->tables["controller_layouts"] = {row};
  LayoutCatalogCubit catalog(std::make_shared<LayoutRepository>(backend));
  bool done = false;
  catalog.load([&] { done = true; });
  // This backend is not deferred, so the callback has run by now and the rows can be read.
  ASSERT_TRUE(done);
  // A copy, so the check after the signal compares against the old rows and not the state with
  // itself.
  const auto fetched = catalog.state().community;
  ASSERT_EQ(fetched.size(), 1u);
  ASSERT_EQ(fetched[0].title, "Couch Retro");

  signalLanguageChanged().emit();
  EXPECT_EQ(catalog.state().community, fetched);
  catalog.close();
}

}  // namespace
}  // namespace kestrune::layout_test
