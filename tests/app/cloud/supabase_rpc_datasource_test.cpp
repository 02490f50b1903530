// Every database function the account layer calls, against a stand-in that finds functions the way
// the backend does: by name and by the names of the parameters sent.
#include <gtest/gtest.h>

#include "app/core/cloud/supabase_rpc_datasource.h"
#include "tests/app/cloud/cloud_test_support.h"

namespace kestrune {
namespace {

using cloud_test::Awaited;
using testing::StandInBackend;

// Signs a user in, then runs the profile, background and account deletion calls in turn through
// one data source, waiting for each answer before the next call. The order matters: the listing
// counts the background just added, the removal needs its id, and deletion ends the account the
// others rely on.
TEST(AccountFunctions, EveryCallMatchesTheParametersTheBackendDeclares) {
  StandInBackend server;
  const std::string id = server.addUser("max@x.io", "secret-1");
  auto client = cloud_test::standInClient(server);
  SupabaseRpcDatasource data([client] { return client; });
  Awaited<BackendDone> signedIn;
  data.signInWithEmail({"max@x.io", "secret-1", std::nullopt}, signedIn.callback());
  ASSERT_TRUE(signedIn.wait());

  // An empty update still has to reach the function: with no field set, the parameter names sent
  // must match its declaration.
  Awaited<BackendOutcome<UserProfileEntity>> bare;
  data.upsertUserProfile({}, bare.callback());
  EXPECT_TRUE(bare.wait()) << bare.value->error().message;

  Awaited<BackendOutcome<UserProfileEntity>> read;
  data.getCurrentUserProfile(read.callback());
  ASSERT_TRUE(read.wait()) << read.value->error().message;
  EXPECT_EQ(read.value->value().id, id);

  Awaited<BackendOutcome<ProfileBackgroundEntity>> added;
  data.addUserProfileBackground({"Neon", "https://cdn.example/neon.webp", false}, added.callback());
  ASSERT_TRUE(added.wait()) << added.value->error().message;

  Awaited<BackendOutcome<std::vector<ProfileBackgroundEntity>>> listed;
  data.listProfileBackgrounds(listed.callback());
  ASSERT_TRUE(listed.wait());
  EXPECT_EQ(listed.value->value().size(), 1u);

  Awaited<BackendOutcome<bool>> removed;
  data.deleteUserProfileBackground({added.value->value().id}, removed.callback());
  ASSERT_TRUE(removed.wait());
  EXPECT_TRUE(removed.value->value());

  // Deletion's fallback function, when the edge function fails.
  server.failNext("/functions/v1/account-webhook", StandInBackend::serverError());
  Awaited<AccountDeletion> deleted;
  data.deleteCurrentAccount(deleted.callback());
  EXPECT_EQ(deleted.wait(), AccountDeletion::deleted);

  // The message is built only when the expectation fails, so front() is not reached on an empty
  // list.
  EXPECT_TRUE(server.refusedCalls.empty()) << server.refusedCalls.front();
  // Six: upsert, read, add, list, remove and the deletion fallback. The failed edge function call
  // has another path and is not counted.
  EXPECT_EQ(server.requestsTo("/rest/v1/rpc/").size(), 6u);
}

}  // namespace
}  // namespace kestrune
