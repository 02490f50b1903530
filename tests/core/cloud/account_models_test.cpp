/*
 * Checks how account data is turned from JSON into values and back: profile and background rows,
 * RPC parameters, the sign-in state and realtime frames. The row decoders return a result with
 * either a value or an error text, so the case tables compare whether a value exists with the
 * expected outcome and print the error on a mismatch. The sign-in state and the frames come back
 * as plain optionals instead. The tests share no objects, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "core/src/cloud/account_rpc_params.h"
#include "core/src/cloud/auth_state.h"
#include "core/src/cloud/realtime_message.h"
#include "core/src/cloud/user_profile_entity.h"

namespace kestrune {
namespace {

using Json = nlohmann::json;

// Null or absent optional fields fall back to defaults, while a present field of the wrong type
// refuses the whole row.
TEST(UserProfileEntity, DecodesStrictly) {
  struct Case {
    const char* name;
    Json row;
    bool ok;
    std::string card;  // when ok
  };
  const std::vector<Case> cases = {
      {"minimal", {{"id", "u1"}}, true, "cyber_nebula"},
      {"null card", {{"id", "u1"}, {"card_background_id", nullptr}}, true, "cyber_nebula"},
      {"own card", {{"id", "u1"}, {"card_background_id", "aurora"}}, true, "aurora"},
      {"dates with fraction and offset", {{"id", "u1"}, {"updated_at", "2026-01-02T03:04:05.678901+02:00"},
                                          {"created_at", "2026-01-02T03:04:05Z"}}, true, "cyber_nebula"},
      {"missing id", {{"email", "a@b"}}, false, ""},
      {"numeric id", {{"id", 7}}, false, ""},
      {"name of the wrong type", {{"id", "u1"}, {"display_name", 3}}, false, ""},
      {"date that does not parse", {{"id", "u1"}, {"updated_at", "yesterday"}}, false, ""},
      {"not an object", Json::array({{{"id", "u1"}}}), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = UserProfileEntity::fromJson(c.row);
    // This has to be an ASSERT: the next line dereferences the value, which an unexpectedly
    // refused row does not have.
    ASSERT_EQ(decoded.value.has_value(), c.ok) << decoded.error;
    if (c.ok) EXPECT_EQ(decoded.value->cardBackgroundId, c.card);
  }
  const auto full = UserProfileEntity::fromJson({{"id", "u1"}, {"email", "a@b"}, {"display_name", "A"},
                                                 {"updated_at", "2026-01-02T03:04:05Z"}});
  ASSERT_TRUE(full);
  // Going through dumped text tests the serialized form too. A failed second decode would give an
  // empty optional, which differs from the filled one, so it needs no check of its own.
  EXPECT_EQ(UserProfileEntity::fromJson(Json::parse(full.value->toJson().dump())).value, full.value) << "round trip";
}

TEST(ProfileBackgroundEntity, DecodesRowsAndLists) {
  // Leaves out the sort order and the flags, so the first case shows what the decoder fills in:
  // 100 and not official.
  const Json good = {{"id", "b1"}, {"slug", "aurora"}, {"title", "Aurora"}, {"image_url", "https://x/a.webp"}};
  struct Case {
    const char* name;
    Json patch;
    bool ok;
    long long sort;
    bool official;
  };
  // Fractions are cut toward zero, not rounded or floored: 12.7 gives 12 and -3.9 gives -3, where
  // flooring would give -4.
  const std::vector<Case> cases = {
      {"defaults", Json::object(), true, 100, false},
      {"fractional sort order", {{"sort_order", 12.7}}, true, 12, false},
      {"negative sort order", {{"sort_order", -3.9}}, true, -3, false},
      {"null flags and order", {{"is_official", nullptr}, {"sort_order", nullptr}}, true, 100, false},
      {"official", {{"is_official", true}}, true, 100, true},
      {"missing title", {{"title", nullptr}}, false, 0, false},
      {"text sort order", {{"sort_order", "5"}}, false, 0, false},
      {"text flag", {{"is_public", "true"}}, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json row = good;
    // A merge patch adds or replaces the keys it names and removes those given as null. It works
    // on a fresh copy, so one case cannot leak into the next.
    row.merge_patch(c.patch);
    if (c.patch.contains("title") && c.patch["title"].is_null()) row.erase("title");
    auto decoded = ProfileBackgroundEntity::fromJson(row);
    ASSERT_EQ(decoded.value.has_value(), c.ok) << decoded.error;
    // Refused rows have no value to compare; their sort and official columns are placeholders.
    if (!c.ok) continue;
    EXPECT_EQ(decoded.value->sortOrder, c.sort);
    EXPECT_EQ(decoded.value->isOfficial, c.official);
  }

  auto list = ProfileBackgroundEntity::listFromJson(Json::array({3, good, "x"}));
  ASSERT_TRUE(list);
  EXPECT_EQ(list.value->size(), 1u) << "items that are not objects are skipped";
  // The item's type makes the difference: the number and the text above are skipped, but this
  // object is taken for a row and lacks the title that a row must have.
  EXPECT_FALSE(ProfileBackgroundEntity::listFromJson(Json::array({good, {{"id", "b2"}}}))) << "one bad row fails all";
  EXPECT_FALSE(ProfileBackgroundEntity::listFromJson(good)) << "a list answer must be a list";

  // A blank translation counts as missing and gives the plain title, a filled one is returned
  // trimmed, and a language without a translation gives the title as well.
  ProfileBackgroundEntity titled = *ProfileBackgroundEntity::fromJson(good).value;
  titled.titleJa = "  ";
  titled.titleTr = " Kuzey Işıkları ";
  EXPECT_EQ(titled.localizedTitle("ja"), "Aurora");
  EXPECT_EQ(titled.localizedTitle("tr"), "Kuzey Işıkları");
  EXPECT_EQ(titled.localizedTitle("de"), "Aurora");
}

// Comparing dumped text fixes the key order as well as which keys are present. An unset card is
// written as an explicit null, whereas other unset values leave out their key.
TEST(AccountRpcParams, TheCardIsAlwaysSentAndTheOtherValuesOnlyWhenSet) {
  EXPECT_EQ(UpsertUserProfileRpcParams{}.toJson().dump(), R"({"p_card_background_id":null})");
  EXPECT_EQ((UpsertUserProfileRpcParams{.displayName = "Max", .lastPlatform = "linux"}.toJson().dump()),
            R"({"p_display_name":"Max","p_card_background_id":null,"p_last_platform":"linux"})");
  const UpsertUserProfileRpcParams all{"Max", "https://a", "https://b", "aurora", "linux"};
  EXPECT_EQ(all.toJson().dump(),
            R"({"p_display_name":"Max","p_avatar_url":"https://a","p_banner_url":"https://b",)"
            R"("p_card_background_id":"aurora","p_last_platform":"linux"})");
  // A false flag is still written; it is not mistaken for an unset value.
  EXPECT_EQ((AddUserProfileBackgroundRpcParams{"T", "https://i", false}.toJson().dump()),
            R"({"p_title":"T","p_image_url":"https://i","p_is_public":false})");
}

TEST(AuthState, ChangesClearFlagsAndTheUsername) {
  AuthState state;
  state = state.copyWith({.isAuthenticated = true, .userEmail = " max.power@x.io", .displayName = "  "});
  EXPECT_EQ(state.effectiveUsername(), "max.power") << "a blank name falls back to the e-mail's local part";
  // Since nullopt means "not given", it cannot empty a field; the clear flags below exist for
  // that.
  state = state.copyWith({.displayName = std::nullopt});
  EXPECT_EQ(state.displayName, "  ") << "an unset value keeps the field";
  state = state.copyWith({.displayName = " Max ", .errorMessage = "e"});
  EXPECT_EQ(state.effectiveUsername(), "Max");
  state = state.copyWith({.userId = "u", .clearUser = true, .clearError = true});
  EXPECT_FALSE(state.userId) << "the clear flag wins over a value given with it";
  EXPECT_FALSE(state.userEmail);
  EXPECT_FALSE(state.errorMessage);
  // A display name alone gives no username: a guest who is not authenticated gets an empty result.
  EXPECT_FALSE(state.copyWith({.isGuestMode = true, .displayName = "G"}).copyWith({.isAuthenticated = false})
                   .effectiveUsername());
}

// Reading is uneven on purpose of the cases here: a flag that is not a JSON boolean counts as
// false and the rest is kept, but a text key holding a number refuses the whole state.
TEST(AuthState, RestoresOnlyWhatItCanTrust) {
  struct Case {
    const char* name;
    Json stored;
    std::optional<AuthState> expected;
  };
  AuthState signedIn;
  signedIn.isAuthenticated = true;
  signedIn.userId = "u1";
  const std::vector<Case> cases = {
      {"signed in", {{"isAuthenticated", true}, {"userId", "u1"}, {"userEmail", nullptr}}, signedIn},
      {"true as text is not true", {{"isAuthenticated", "true"}, {"userId", "u1"}},
       AuthState{}.copyWith({.userId = "u1"})},
      {"empty object", Json::object(), AuthState{}},
      {"a text key holding a number", {{"isAuthenticated", true}, {"userId", 5}}, std::nullopt},
      {"not an object", Json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AuthState::fromJson(c.stored), c.expected);
  }
  // Differs from signedIn in transient fields alone, so getting signedIn back from the stored form
  // shows that they were dropped.
  AuthState busy = signedIn.copyWith({.isLoading = true, .infoMessage = "i", .errorMessage = "e"});
  EXPECT_EQ(AuthState::fromJson(busy.toJson()), signedIn) << "transient fields are not stored";
  // Pins the number of stored keys, so storing a further field makes this fail until the test is
  // updated.
  EXPECT_EQ(busy.toJson().size(), 6u);
}

TEST(RealtimeMessage, FramesRoundTripAndOddFramesAreRefused) {
  const auto join = RealtimeMessage::join("realtime:room", "1", "token");
  auto decoded = RealtimeMessage::decode(join.encode());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->event, "phx_join");
  EXPECT_EQ(decoded->joinRef, "1");
  EXPECT_EQ(decoded->payload["access_token"], "token");

  const auto reply = RealtimeMessage::decode(R"({"topic":"phoenix","event":"phx_reply","payload":{"status":"ok"},"ref":7})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->ref, "7") << "numeric refs are read as text";
  EXPECT_EQ(reply->replyStatus(), "ok");
  // Covers empty text, a frame that is no object, a topic of the wrong type, a missing topic and
  // text that is not JSON. Each gives an empty optional instead of an exception.
  for (const char* odd : {"", "[]", "{\"topic\":1,\"event\":\"x\"}", "{\"event\":\"x\"}", "not json"}) {
    EXPECT_FALSE(RealtimeMessage::decode(odd)) << odd;
  }
  EXPECT_EQ(realtimeTopic("room"), "realtime:room");
  // Adding the prefix is idempotent, so callers may pass a bare room name or a finished topic.
  EXPECT_EQ(realtimeTopic("realtime:room"), "realtime:room");
}

}  // namespace
}  // namespace kestrune
