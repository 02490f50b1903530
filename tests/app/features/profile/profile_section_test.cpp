// The profile section on screen (offscreen under Xvfb) over a settings record of its own, the
// background list offline or on a stand-in backend, and a dialog layer.
#include "app/features/profile/profile_section.h"
#include "app/features/profile/settings_account_button.h"
#include "app/features/profile/settings_cubit_profile_link.h"

#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>
#include <algorithm>

#include "app/core/di/service_registry.h"
#include "app/core/router/app_routes.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/views/accessible_names.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "core/src/common/stranger_intake.h"
#include "core/src/localization/app_string_accessors.h"
#include "tests/app/auth/auth_stack.h"
#include "tests/app/helpers/live_source_localization.h"
#include "tests/app/helpers/shown_texts.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/app/profile/encoded_image.h"
#include "tests/support/manual_clock.h"
#include "tests/support/manual_timer_scheduler.h"
#include "tests/support/network_traps.h"
#include "app/core/util/image_decode.h"
#include "tests/support/child_processes.h"
#include "tests/support/picture_bombs.h"
#include "tests/app/helpers/app_test_helpers.h"

namespace kestrune {
namespace {

using testing_support::click;
using testing_support::findByName;
using testing_support::Stage;

// The player's look as the settings record keeps it.
class RecordLink : public ProfileSettingsLink {
 public:
  struct Update {
    std::optional<std::string> displayName, avatarUrl, bannerUrl, cardBackgroundId;
    bool operator==(const Update&) const = default;
  };
  ProfileCardView card(const AuthState& auth) const override {
    ProfileCardView view;
    view.displayName = name.value_or(auth.isAuthenticated ? auth.effectiveUsername().value_or("") : "");
    if (view.displayName.empty()) {
      view.displayName = AppStringAccessors::settingsProfileAnonymousTitle();
      view.displayNameIsPlaceholder = true;
    }
    view.initials = "GP";
    view.avatarUrl = avatar;
    view.bannerUrl = banner;
    view.cardBackgroundId = cardId;
    return view;
  }
  void updatePlayerAppearance(std::optional<std::string> n, std::optional<std::string> a,
                              std::optional<std::string> b, std::optional<std::string> c) override {
    updates.push_back({n, a, b, c});
    if (n) name = n;
    if (a) avatar = a;
    if (b) banner = b;
    if (c) cardId = *c;
    if (listener) listener();
  }
  void clearPlayerAppearance() override {
    ++clears;
    name = avatar = banner = std::nullopt;
    cardId = "cyber_nebula";
    if (listener) listener();
  }
  StreamSubscription listen(std::function<void()> onChange) override {
    listener = std::move(onChange);
    return StreamSubscription([this] { listener = nullptr; });
  }

  std::optional<std::string> name, avatar, banner;
  std::string cardId = "cyber_nebula";
  std::vector<Update> updates;
  int clears = 0;
  std::function<void()> listener;
};


struct Harness {
  explicit Harness(testing::StandInBackend* server = nullptr) : stack(server) {
    ProfileBackgroundService::Options options;
    options.client = [this] { return stack.client; };
    options.backendBaseUrl = "https://backend.example";
    service = std::make_unique<ProfileBackgroundService>(options);
    auth = std::shared_ptr<AuthCubit>(&stack.start(), [](AuthCubit*) {});
    link = std::make_shared<RecordLink>();
    ProfileSectionDeps deps;
    deps.settings = link;
    deps.auth = auth;
    deps.backgrounds = service.get();
    deps.navigate = [this](const std::string& location) { visited.push_back(location); };
    deps.dialogs = [this] { return host.get(); };
    deps.pickImage = [this](ImageBox box, ProfileBackgroundService::PickDone done) {
      pickedBoxes.push_back(box);
      done(nextPick);
    };
    section = Gtk::make_managed<ProfileSection>(deps);
    accountButton = Gtk::make_managed<SettingsAccountButton>(deps);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->pack_start(*section, false, false);
    column->pack_start(*accountButton, false, false);
    overlay.add(*column);
    host = std::make_unique<CustomDialogHost>(overlay);
    stage = std::make_unique<Stage>(overlay, 900, 640);
  }
  ~Harness() {
    host.reset();
    stage.reset();
  }
  void settle() {
    kestrune::testing::DrainMainLoop();
    testing_support::pump();
    stage->layout();
  }
  Gtk::Widget* widget(const std::string& name) { return findByName(overlay, name); }
  std::string text(const std::string& name) {
    auto* label = dynamic_cast<Gtk::Label*>(widget(name));
    return label ? std::string(label->get_text()) : "<none>";
  }
  void press(const std::string& name) {
    auto* w = widget(name);
    if (!w) throw std::runtime_error("no control " + name);
    click(*w);
    settle();
  }
  void type(const std::string& name, const std::string& value) {
    auto* field = dynamic_cast<CustomTextField*>(widget(name));
    if (!field) throw std::runtime_error("no input " + name);
    field->entry().set_text(value);
  }
  void shot(const char* name) {
    stage->layout();
    testing_support::writeWindowPicture(stage->window, name);
  }

  // Reduced motion: dialogs are in place at once, as a picture shows them.
  testing_support::ThemeScope theme{AppTheme::makeDark(true, AppUiDensity::compact)};
  auth_test::AuthStack stack;
  std::unique_ptr<ProfileBackgroundService> service;
  std::shared_ptr<AuthCubit> auth;
  std::shared_ptr<RecordLink> link;
  Gtk::Overlay overlay;
  std::unique_ptr<CustomDialogHost> host;
  ProfileSection* section = nullptr;
  SettingsAccountButton* accountButton = nullptr;
  std::unique_ptr<Stage> stage;
  std::vector<std::string> visited;
  std::vector<ImageBox> pickedBoxes;
  ValueOrError<std::optional<ProcessedProfileImage>> nextPick =
      ValueOrError<std::optional<ProcessedProfileImage>>::success(std::nullopt);
};

// Max signed in to `server` in a harness whose toasts (on a manual clock, registered for the
// section) show in its window's layer and are watched. The registry is the test's to clear.
struct SignedInWithToasts {
  explicit SignedInWithToasts(testing::StandInBackend& server) : h(&server) {
    signedIn = h.stack.run([&](auto r) { h.auth->signInWithPassword("max@example.com", "secret-1", r); });
    h.settle();
  }
  static std::shared_ptr<SnackbarService> registered(ManualClock& clock) {
    auto toasts = std::make_shared<SnackbarService>(std::make_shared<ManualTimerScheduler>(clock));
    getIt().registerSingleton<SnackbarService>(toasts);
    return toasts;
  }

  ManualClock clock;
  std::shared_ptr<SnackbarService> toasts = registered(clock);
  kestrune::testing::ToastWatch shown{toasts};
  Harness h;
  CustomTopSnackbarHost layer{*toasts, h.overlay};
  bool signedIn = false;
};

TEST(ProfileSectionPresenter, LinesSavesAndAddresses) {
  AuthState signedOut;
  AuthState withMail;
  withMail.isAuthenticated = true;
  withMail.userEmail = "max@example.com";
  withMail.userId = "u1";
  AuthState noMail = withMail;
  noMail.userEmail.reset();
  EXPECT_EQ(profileCardSubtitle(signedOut), AppStringAccessors::vantorAccountSyncSubtitle());
  EXPECT_EQ(profileCardSubtitle(withMail), "max@example.com");
  EXPECT_EQ(profileCardSubtitle(noMail), "UID: u1");
  EXPECT_EQ(profileSignInRowTitle(signedOut, "Max"), AppStringAccessors::settingsProfileSignInButton());
  EXPECT_EQ(profileSignInRowTitle(withMail, "Max"), "max@example.com");
  EXPECT_EQ(profileSignInRowTitle(noMail, "Max"), "Max");

  // The offline line: only while signed in and offline; with the last sync's time when known.
  AuthState offline = withMail;
  offline.accountOffline = true;
  EXPECT_EQ(accountOfflineLine(withMail), std::nullopt);
  EXPECT_EQ(accountOfflineLine(offline), AppStringAccessors::settingsAccountOffline());
  AuthState guestOffline = signedOut;
  guestOffline.accountOffline = true;
  EXPECT_EQ(accountOfflineLine(guestOffline), std::nullopt);
  GDateTime* noon = g_date_time_new_local(2026, 12, 15, 12, 5, 0);
  const std::int64_t at = g_date_time_to_unix(noon);
  g_date_time_unref(noon);
  EXPECT_EQ(syncTimeText(at, at + 3600), "12:05") << "today: the time of day";
  EXPECT_EQ(syncTimeText(at, at + 2 * 86400), "2026-12-15 12:05") << "another day: with the date";

  ProfileCardView placeholder;
  placeholder.displayName = "Guest Player";
  placeholder.displayNameIsPlaceholder = true;
  ProfileCardView named;
  named.displayName = "Guest Player";  // a player who really chose this name
  struct Row {
    const char* what;
    std::string name, avatar;
    const ProfileCardView* shown;
    std::optional<std::string> savedName, savedAvatar;
  };
  for (const Row& row : std::vector<Row>{
           {"unchanged placeholder is not stored", "Guest Player", "", &placeholder, std::nullopt, std::nullopt},
           {"a chosen name equal to it is", "Guest Player", "", &named, "Guest Player", std::nullopt},
           {"a new name, trimmed", "  Rae ", "", &placeholder, "Rae", std::nullopt},
           {"emptied fields change nothing", " ", "  ", &named, std::nullopt, std::nullopt},
           {"an avatar alone", "", " https://a.example/p.png ", &placeholder, std::nullopt, "https://a.example/p.png"},
       }) {
    SCOPED_TRACE(row.what);
    const ProfileEdit edit = profileEditToSave(row.name, row.avatar, *row.shown);
    EXPECT_EQ(edit.displayName, row.savedName);
    EXPECT_EQ(edit.avatarUrl, row.savedAvatar);
  }

  for (const auto& [address, ok] : std::vector<std::pair<std::string, bool>>{{"https://cdn.example/b.webp", true},
                                                                             {" https://cdn.example/b.webp ", true},
                                                                             {"http://127.0.0.1:8080/b.png", true},
                                                                             {"http://cdn.example/b.png", false},
                                                                             {"ftp://cdn.example/b.png", false},
                                                                             {"file:///etc/passwd", false},
                                                                             {"", false}}) {
    EXPECT_EQ(isAcceptableImageAddress(address), ok) << address;
  }
  // This computer off the backend's storage is never fetched: refused with its own reason.
  EXPECT_EQ(imageAddressRefusal("http://127.0.0.1:8080/b.png"), AppStringAccessors::profileBackgroundsLocalAddressError());
  EXPECT_EQ(imageAddressRefusal("https://[::1]/b.png"), AppStringAccessors::profileBackgroundsLocalAddressError());
  EXPECT_EQ(imageAddressRefusal("/home/max/b.png"), AppStringAccessors::profileBackgroundsInvalidUrlError());
  EXPECT_EQ(imageAddressRefusal(" https://cdn.example/b.webp "), std::nullopt);
}

TEST(SettingsCubitProfileLink, CardFromTheRecordAndTheAccount) {
  AuthState signedIn;
  signedIn.isAuthenticated = true;
  signedIn.userEmail = "max.power@example.com";
  DsuSettings blank = DsuSettings::defaults();
  DsuSettings named = blank;
  named.playerDisplayName = "Kai Tan";
  named.playerAvatarUrl = "httpfoo";
  named.playerBannerUrl = "https://cdn.example/b.png";
  named.playerCardBackgroundId = "solar_flare";
  DsuSettings pictured = blank;
  pictured.playerAvatarUrl = " https://cdn.example/me.png ";

  const auto guest = SettingsCubitProfileLink::cardOf(blank, AuthState{});
  EXPECT_EQ(guest.displayName, "Guest Player");
  EXPECT_TRUE(guest.displayNameIsPlaceholder);
  EXPECT_EQ(guest.initials, "GP");
  EXPECT_EQ(guest.cardBackgroundId, "cyber_nebula");

  const auto fromMail = SettingsCubitProfileLink::cardOf(blank, signedIn);
  EXPECT_EQ(fromMail.displayName, "max.power");
  EXPECT_FALSE(fromMail.displayNameIsPlaceholder);

  const auto own = SettingsCubitProfileLink::cardOf(named, signedIn);
  EXPECT_EQ(own.displayName, "Kai Tan");
  EXPECT_EQ(own.initials, "KT");
  EXPECT_EQ(own.avatarUrl, std::nullopt) << "not a web address";
  EXPECT_EQ(own.bannerUrl, "https://cdn.example/b.png");
  EXPECT_EQ(own.cardBackgroundId, "solar_flare");
  EXPECT_EQ(SettingsCubitProfileLink::cardOf(pictured, AuthState{}).avatarUrl, "https://cdn.example/me.png");
}

TEST(ProfileSection, SignedOutGuestCardAndChoosingTiles) {
  Harness h;
  h.settle();
  EXPECT_EQ(h.text("profile_display_name"), "Guest Player");
  EXPECT_EQ(h.text("profile_account_line"), AppStringAccessors::vantorAccountSyncSubtitle());
  EXPECT_NE(h.widget("profile_sign_in_row"), nullptr);
  EXPECT_EQ(h.widget("profile_delete_account_row"), nullptr) << "signed out: no delete row";
  EXPECT_EQ(testing_support::countByName(h.overlay, "profile_background_tile_midnight_aurora"), 1);
  h.shot("profile_section");

  h.press("profile_background_tile_midnight_aurora");
  ASSERT_EQ(h.link->updates.size(), 1u);
  const std::string aurora = "https://backend.example/storage/v1/object/public/profile-backgrounds/official/midnight_aurora.webp";
  EXPECT_EQ(h.link->updates[0], (RecordLink::Update{std::nullopt, std::nullopt, aurora, "midnight_aurora"}));
  h.settle();
  auto* tile = h.widget("profile_background_tile_midnight_aurora");
  ASSERT_NE(tile, nullptr);

  // The sign-in button of a guest only goes to the sign-in screen: the guest's look stays.
  h.press("profile_sign_in_button");
  EXPECT_EQ(h.visited, std::vector<std::string>{"/login"});
  EXPECT_EQ(h.link->clears, 0);
}

TEST(ProfileSection, EditDialogStoresOnlyWhatChanged) {
  Harness h;
  h.settle();
  h.press("profile_edit_button");
  ASSERT_NE(h.widget("profile_edit_dialog"), nullptr);
  h.shot("profile_edit_dialog");
  h.press("custom_dialog_confirm_button");
  EXPECT_TRUE(h.link->updates.empty() || (!h.link->updates[0].displayName && !h.link->updates[0].avatarUrl))
      << "the placeholder name is never stored";
  EXPECT_FALSE(h.link->name);

  h.settle();
  h.press("profile_edit_button");
  h.type("profile_display_name_input", " Rae ");
  h.press("custom_dialog_confirm_button");
  EXPECT_EQ(h.link->name, "Rae");
  EXPECT_EQ(h.auth->state().displayName, "Rae") << "the account hears of it too";

  // A picked avatar with nobody signed in is refused; nothing is stored.
  h.settle();
  h.press("profile_edit_button");
  ProcessedProfileImage image{profile_test::encodedImage(40, 40), "me.png", "jpg", 40, 40};
  h.nextPick = ValueOrError<std::optional<ProcessedProfileImage>>::success(image);
  h.press("profile_pick_image_button");
  EXPECT_EQ(h.pickedBoxes.size(), 1u);
  EXPECT_EQ(h.pickedBoxes[0].width, 256);
  EXPECT_NE(h.text("profile_picked_image_meta").find("me.png"), std::string::npos);
  h.type("profile_display_name_input", "Someone Else");
  const auto before = h.link->updates.size();
  h.press("custom_dialog_confirm_button");
  kestrune::testing::DrainMainLoop();
  EXPECT_EQ(h.link->updates.size(), before) << "a failed upload stores nothing";
  EXPECT_EQ(h.link->name, "Rae");
}

// The dialog's texts are whole in German: the confirm button's long label ("+ Hintergrund
// hinzufügen") takes a second line in its half of the button row.
TEST(ProfileSection, AddBackgroundDialogShowsItsWholeTextsInGerman) {
  test::LiveSourceLocalization live;
  live.localization.setLocale("de");
  Harness h;
  h.settle();
  h.press("profile_add_background_button");
  auto* dialog = h.widget("profile_add_background_dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(test::cutTexts(*dialog), "");
  h.shot("profile_add_background_dialog_de");
}

TEST(ProfileSection, AddBackgroundRefusesOtherSchemesAndAppliesWhatItAdds) {
  // The pictures are on the backend's storage (a stand-in that only serves them).
  testing::StandInBackend pictures;
  const test::ScopedEnv backend("KESTRUNE_BACKEND_URL", pictures.url());
  const std::string storage = pictures.url() + "/storage/v1/object/public/";
  const auto png = profile_test::encodedImage(96, 54);
  pictures.objects["profile-backgrounds/neon.png"] = std::string(png.begin(), png.end());
  pictures.objects["profile-backgrounds/page.png"] = "<html>not a picture</html>";
  const std::string neon = storage + "profile-backgrounds/neon.png";
  Harness h;
  h.settle();
  h.press("profile_add_background_button");
  h.type("profile_background_title_input", "Neon");
  h.type("profile_background_url_input", "ftp://cdn.example/neon.png");
  h.press("custom_dialog_confirm_button");
  ASSERT_NE(h.widget("profile_add_background_dialog"), nullptr) << "the dialog stays open";
  auto* error = h.widget("profile_background_url_error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->get_visible());
  EXPECT_EQ(h.text("profile_background_url_error"), AppStringAccessors::profileBackgroundsInvalidUrlError());
  h.shot("profile_add_background_dialog");

  // A picked file names the empty title field.
  h.type("profile_background_title_input", "");
  ProcessedProfileImage image{profile_test::encodedImage(96, 54), "neon_tokyo_night.png", "jpg", 96, 54};
  h.nextPick = ValueOrError<std::optional<ProcessedProfileImage>>::success(image);
  h.press("profile_pick_image_button");
  auto* title = dynamic_cast<CustomTextField*>(h.widget("profile_background_title_input"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->entry().get_text(), "neon tokyo night");
  h.press("profile_clear_picked_image");

  // An address on this computer off the backend's storage is never fetched: refused as typed, with
  // the reason. One whose picture cannot be shown is tried and told; neither is added.
  for (const auto& [typed, told] :
       std::vector<std::pair<std::string, std::string>>{
           {"http://127.0.0.1:9/neon.png", AppStringAccessors::profileBackgroundsLocalAddressError()},
           {"https://localhost/neon.png", AppStringAccessors::profileBackgroundsLocalAddressError()},
           {storage + "profile-backgrounds/page.png", AppStringAccessors::profileBackgroundsCannotShowError()},
           {storage + "profile-backgrounds/missing.png", AppStringAccessors::profileBackgroundsCannotShowError()}}) {
    SCOPED_TRACE(typed);
    h.type("profile_background_url_input", typed);
    h.press("custom_dialog_confirm_button");
    const std::string expected = told;
    // Told once the try has ended (the fields are within reach again): the case before may have left
    // the same words, and an address confirmed while a try runs is not taken.
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil(
        [&] {
          return h.text("profile_background_url_error") == expected && h.widget("profile_background_url_input")->is_sensitive();
        },
        30000))
        << h.text("profile_background_url_error");
    ASSERT_NE(h.widget("profile_add_background_dialog"), nullptr) << "the dialog stays open";
    EXPECT_EQ(h.service->backgrounds().size(), 5u) << "added";
    EXPECT_TRUE(h.link->updates.empty()) << "applied";
  }

  h.type("profile_background_url_input", neon);
  h.press("custom_dialog_confirm_button");
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.service->backgrounds().size() == 6u; }, 30000));
  h.settle();
  const auto& list = h.service->backgrounds();
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list.back().imageUrl, neon);
  EXPECT_EQ(list.back().title, "neon tokyo night");
  ASSERT_FALSE(h.link->updates.empty());
  EXPECT_EQ(h.link->updates.back(), (RecordLink::Update{std::nullopt, std::nullopt, neon,
                                                        neon}));
  auto* tile = dynamic_cast<Gtk::Widget*>(h.widget("profile_background_tile_" + neon));
  ASSERT_NE(tile, nullptr);
  h.shot("profile_section_custom");

  // Deleting it (local) removes the tile and keeps the stored choice.
  h.press("profile_background_delete_" + neon);
  h.settle();
  EXPECT_EQ(h.service->backgrounds().size(), 5u);
  EXPECT_EQ(h.link->cardId, neon);
}

// Sharing with the community catalogue needs an account: a guest's dialog has the switch off and
// out of reach, with the reason under it; a signed-in user's has it on.
TEST(ProfileSection, OnlyAnAccountIsOfferedToShareABackground) {
  testing::StandInBackend server;
  server.addUser("max@example.com", "secret-1", "Max");
  Harness h(&server);
  h.settle();
  h.press("profile_add_background_button");
  auto* share = dynamic_cast<Gtk::Switch*>(h.widget("profile_background_public_switch"));
  ASSERT_NE(share, nullptr);
  EXPECT_FALSE(share->get_active()) << "a guest's background is offered for sharing";
  EXPECT_FALSE(share->is_sensitive());
  EXPECT_EQ(h.text("profile_background_share_needs_account"), AppStringAccessors::profileBackgroundsShareNeedsAccount());
  h.shot("profile_add_background_dialog_guest");
  h.press("custom_dialog_cancel_button");

  ASSERT_TRUE(h.stack.run([&](auto r) { h.auth->signInWithPassword("max@example.com", "secret-1", r); }));
  h.settle();
  h.press("profile_add_background_button");
  share = dynamic_cast<Gtk::Switch*>(h.widget("profile_background_public_switch"));
  ASSERT_NE(share, nullptr);
  EXPECT_TRUE(share->get_active());
  EXPECT_TRUE(share->is_sensitive());
  EXPECT_EQ(h.widget("profile_background_share_needs_account"), nullptr);
}

// Signed in, a background the account refuses to register (403) is kept on this computer, applied,
// and the toast says it was not taken by the account, with the backend's reason.
TEST(ProfileSection, ABackgroundTheAccountRefusesIsToldAsKeptOnThisComputer) {
  testing::StandInBackend server;
  server.addUser("max@example.com", "secret-1", "Max");
  // The pictures named are on the backend's storage.
  const test::ScopedEnv backend("KESTRUNE_BACKEND_URL", server.url());
  const auto png = profile_test::encodedImage(96, 54);
  server.objects["profile-backgrounds/neon.png"] = std::string(png.begin(), png.end());
  server.objects["profile-backgrounds/dusk.png"] = std::string(png.begin(), png.end());
  const std::string neon = server.url() + "/storage/v1/object/public/profile-backgrounds/neon.png";
  const std::string dusk = server.url() + "/storage/v1/object/public/profile-backgrounds/dusk.png";
  {
    SignedInWithToasts max(server);
    ASSERT_TRUE(max.signedIn);
    Harness& h = max.h;
    kestrune::testing::ToastWatch& shown = max.shown;
    server.failNext("/rest/v1/rpc/rpc_add_user_profile_background",
                    {testing::StandInBackend::Fault::Kind::answer, 403, {{"code", "42501"}, {"message", "permission denied"}}, {}});
    h.press("profile_add_background_button");
    h.type("profile_background_title_input", "Neon");
    h.type("profile_background_url_input", neon);
    const std::size_t upsertsBefore = server.requestsTo("/rest/v1/rpc/rpc_upsert_user_profile").size();
    h.press("custom_dialog_confirm_button");
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !shown.items().empty(); }));
    EXPECT_EQ(server.requestsTo("/rest/v1/rpc/rpc_add_user_profile_background").size(), 1u);
    EXPECT_EQ(shown.items()[0]->type, SnackbarType::warning) << shown.items()[0]->message;
    EXPECT_EQ(shown.items()[0]->message,
              "The background is added on this computer only: your account did not take it (permission denied).");
    EXPECT_EQ(h.service->backgrounds().back().imageUrl, neon) << "kept here";
    ASSERT_FALSE(h.link->updates.empty());
    EXPECT_EQ(h.link->cardId, neon) << "and applied";
    // The account's row does not name a background the account refused: its card background stays.
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil(
        [&] { return server.requestsTo("/rest/v1/rpc/rpc_upsert_user_profile").size() > upsertsBefore; }));
    h.settle();
    for (const auto& upsert : server.requestsTo("/rest/v1/rpc/rpc_upsert_user_profile")) {
      EXPECT_NE(upsert.json().value("p_card_background_id", nlohmann::json()), neon)
          << upsert.body;
    }
    EXPECT_NE(server.profiles[*h.auth->state().userId]["card_background_id"], neon);
    h.settle();
    h.shot("profile_background_not_shared");

    // Taken by the account: a plain success.
    h.press("profile_add_background_button");
    h.type("profile_background_title_input", "Dusk");
    h.type("profile_background_url_input", dusk);
    h.press("custom_dialog_confirm_button");
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return shown.items().size() == 2; }));
    EXPECT_EQ(shown.items()[0]->type, SnackbarType::success);
    EXPECT_EQ(shown.items()[0]->message, AppStringAccessors::profileBgAddedToast());
  }
  getIt().reset();
}

// A background another account listed, with its picture address written as that account likes.
nlohmann::json strangersBackground(const std::string& slug, const std::string& title, const std::string& imageUrl) {
  return {{"id", slug}, {"slug", slug}, {"title", title}, {"image_url", imageUrl}, {"owner_id", "someone-else"},
          {"is_official", false}, {"is_public", true}, {"sort_order", 100}};
}

// Max's account on `server`, with a background of his own ("own") listed beside the others.
void addMaxWithABackgroundOfHisOwn(testing::StandInBackend& server) {
  server.addUser("max@example.com", "secret-1", "Max");
  nlohmann::json own = strangersBackground("own", "Mine", "https://cdn.example/own.webp");
  own["owner_id"] = server.userByEmail("max@example.com")->id;
  server.backgrounds.push_back(own);
}

// Whether the page lists the backend's backgrounds (the user's own among them) in time; laid out.
bool ownTileListed(Harness& h) {
  const bool listed = kestrune::testing::RunMainLoopUntil(
      [&] { return testing_support::countByName(h.overlay, "profile_background_tile_own") == 1; });
  h.settle();
  return listed;
}

// Other accounts' public backgrounds whose pictures are on this machine (loopback in its
// spellings, a LAN address of its own, a name that resolves here) are listed when the page opens,
// and not one connection is made there; nor for a row that claims to be official, nor for the
// user's own banner and card background that are another account's address whose row was
// deleted since. The user's own background on the backend's storage is fetched.
TEST(ProfileSection, OtherAccountsBackgroundsOnThisMachineDrawNoConnection) {
  ASSERT_TRUE(testing::inPrivateNetworkNamespace()) << "run inside scripts/in_netns.sh: the test gives loopback addresses";
  const testing::LoopbackAddress lan("192.168.77.40");
  ASSERT_TRUE(lan.added());
  testing::TrapListener strangersPort;
  const testing::StandInNames names({{"rebound.test", {"203.0.113.5", "127.0.0.1"}}});
  testing::StandInBackend server;
  const test::ScopedEnv backend("KESTRUNE_BACKEND_URL", server.url());
  const std::string p = strangersPort.port();
  const std::vector<std::string> addresses = {
      "http://127.0.0.1:" + p + "/a.png",          "https://127.0.0.1:" + p + "/b.png",
      "http://[::ffff:127.0.0.1]:" + p + "/c.png", "https://[::1]:" + p + "/d.png",
      "https://192.168.77.40:" + p + "/e.png",     "http://192.168.77.40:" + p + "/f.png",
      "https://rebound.test:" + p + "/g.png",      "http://localhost:" + p + "/h.png",
  };
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    server.backgrounds.push_back(strangersBackground("s" + std::to_string(i), "Stranger", addresses[i]));
  }
  nlohmann::json claim = strangersBackground("claim", "Cyber Nebula", "http://127.0.0.1:" + p + "/official.png");
  claim["is_official"] = true;
  server.backgrounds.push_back(claim);
  server.addUser("max@example.com", "secret-1", "Max");
  const std::string maxId = server.userByEmail("max@example.com")->id;
  const std::string ownPath = "profile-backgrounds/users/" + maxId + "/own-" + std::to_string(g_get_monotonic_time()) + ".png";
  const auto ownPicture = profile_test::encodedImage(96, 54);
  server.objects[ownPath] = std::string(ownPicture.begin(), ownPicture.end());
  nlohmann::json own = strangersBackground("own", "Mine", server.url() + "/storage/v1/object/public/" + ownPath);
  own["owner_id"] = maxId;
  server.backgrounds.push_back(own);
  const std::string kept = "http://127.0.0.1:" + p + "/deleted-row.png";
  {
    SignedInWithToasts max(server);
    ASSERT_TRUE(max.signedIn);
    Harness& h = max.h;
    // Chosen from another account's row, which that account deleted since.
    h.link->updatePlayerAppearance(std::nullopt, std::nullopt, kept, kept);
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] {
      return testing_support::countByName(h.overlay, "profile_background_tile_s7") == 1 &&
             testing_support::countByName(h.overlay, "profile_background_tile_own") == 1;
    }));
    // Every stranger's picture is over (a load asked for now joins the tile's, or finds it done).
    std::size_t over = 0;
    PictureRequest stranger;
    stranger.announcedBy = std::string();
    for (const std::string& address : addresses) {
      ImageCache::instance().load(address, [&over](Glib::RefPtr<Gdk::Pixbuf>) { ++over; }, stranger);
    }
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return over == addresses.size(); }, 60'000));
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !server.requestsTo("/storage/v1/object/public/" + ownPath).empty(); },
                                                    30'000))
        << "the user's own picture on the backend's storage is fetched";
    bool keptOver = false;
    ImageCache::instance().load(kept, [&keptOver](Glib::RefPtr<Gdk::Pixbuf>) { keptOver = true; });
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return keptOver; }, 60'000));
    h.settle();
    EXPECT_EQ(strangersPort.accepted, 0) << "connections made for other accounts' pictures";
  }
  getIt().reset();
}

// Another account's background title is cleaned and bounded like a layout row's (no reordering
// or control characters, at most the title bound), and its tile has no delete mark: only the
// user's own background offers one, and a refusal to delete it says what it was.
TEST(ProfileSection, OtherAccountsBackgroundsAreCleanedBoundedAndNotDeletable) {
  testing::StandInBackend server;
  std::string title = "\u202EEvil\a";
  while (title.size() < 5000) title += "\u05D0x";
  server.backgrounds.push_back(strangersBackground("hostile", title, "https://cdn.example/h.webp"));
  nlohmann::json translated = strangersBackground("translated", "Plain", "https://cdn.example/t.webp");
  translated["title_en"] = "Sneaky\u2066\n" + std::string(3000, 'm');
  server.backgrounds.push_back(translated);
  addMaxWithABackgroundOfHisOwn(server);
  {
    SignedInWithToasts max(server);
    ASSERT_TRUE(max.signedIn);
    Harness& h = max.h;
    ASSERT_TRUE(ownTileListed(h));
    for (const char* slug : {"hostile", "translated"}) {
      SCOPED_TRACE(slug);
      auto* tile = h.widget(std::string("profile_background_tile_") + slug);
      ASSERT_NE(tile, nullptr);
      auto* label = dynamic_cast<Gtk::Label*>(findByName(*tile, "profile_background_tile_title"));
      ASSERT_NE(label, nullptr);
      const std::string shown = label->get_text();
      for (const char* bad : {"\u202E", "\u2066", "\a", "\n"}) {
        EXPECT_EQ(shown.find(bad), std::string::npos) << shown.substr(0, 24);
      }
      EXPECT_LE(shown.size(), intake::Limits::kTitleBytes);
      EXPECT_FALSE(shown.empty());
      EXPECT_EQ(h.widget(std::string("profile_background_delete_") + slug), nullptr) << "another account's: no delete mark";
    }
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(findByName(*h.widget("profile_background_tile_hostile"),
                                                   "profile_background_tile_title"))->get_text().substr(0, 4),
              "Evil");
    EXPECT_NE(h.widget("profile_background_delete_own"), nullptr) << "the user's own keeps its delete mark";

    // The account answers that it kept the background: the toast says so, not "connection failed".
    server.failNext("/rest/v1/rpc/rpc_delete_user_profile_background",
                    testing::StandInBackend::wrongShape({{"deleted", false}}));
    h.press("profile_background_delete_own");
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !max.shown.items().empty(); }));
    EXPECT_EQ(max.shown.items()[0]->message, AppStringAccessors::profileBackgroundsDeleteRefused());
    EXPECT_EQ(max.shown.items()[0]->type, SnackbarType::error);
  }
  getIt().reset();
}

// Another account's public background titled exactly like an official one ("Cyber Nebula") does
// not pass for it: its tile says "Shared by another account", as every other account's does, also
// when its row says it is official. The program's own background of that title and the user's own
// say nothing of the kind.
TEST(ProfileSection, AnotherAccountsBackgroundSaysItIsSharedByAnotherAccount) {
  testing::StandInBackend server;
  server.backgrounds.push_back({{"id", "cyber_nebula"}, {"slug", "cyber_nebula"}, {"title", "Cyber Nebula"},
                                {"image_url", defaultOfficialBackgrounds(server.url())[0].imageUrl}, {"owner_id", nullptr},
                                {"is_official", true}, {"is_public", true}, {"sort_order", 1}});
  server.backgrounds.push_back(strangersBackground("lookalike", "Cyber Nebula", "https://cdn.example/lookalike.webp"));
  nlohmann::json claims = strangersBackground("claims", "Cyber Nebula", "https://cdn.example/claims.webp");
  claims["is_official"] = true;
  server.backgrounds.push_back(claims);
  server.backgrounds.push_back(strangersBackground("dunes", "Dunes", "https://cdn.example/dunes.webp"));
  addMaxWithABackgroundOfHisOwn(server);
  {
    SignedInWithToasts max(server);
    ASSERT_TRUE(max.signedIn);
    Harness& h = max.h;
    ASSERT_TRUE(ownTileListed(h));
    const auto mark = [&](const char* slug) -> std::string {
      auto* tile = h.widget(std::string("profile_background_tile_") + slug);
      if (!tile) return "<no tile>";
      auto* label = dynamic_cast<Gtk::Label*>(findByName(*tile, "profile_background_tile_shared"));
      return label && label->is_visible() ? std::string(label->get_text()) : "";
    };
    const std::string shared = AppStringAccessors::layoutStudioCommunityTemplateSubtitle();
    EXPECT_EQ(mark("lookalike"), shared) << "a row titled like an official background passes for it";
    EXPECT_EQ(mark("claims"), shared) << "a row that says it is official passes for it";
    EXPECT_EQ(mark("dunes"), shared);
    EXPECT_EQ(mark("cyber_nebula"), "");
    EXPECT_EQ(mark("own"), "");
    auto* lookalike = h.widget("profile_background_tile_lookalike");
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(findByName(*lookalike, "profile_background_tile_title"))->get_text(),
              "Cyber Nebula");
    // A screen reader hears it too: the tile is named after the texts it shows.
    EXPECT_NE(shownTextName(*lookalike).find(shared), std::string::npos) << shownTextName(*lookalike);
    h.shot("profile_section_shared_background");
  }
  getIt().reset();
}

// Another account's 24 public backgrounds on the backend's own storage, each a 6320 x 6320
// progressive JPEG padded to 15.9 MB (within the backend's own 40-megapixel limit, which let one
// helper take 263 MB). The storage is connected to as the backend, since uploads live there, but
// the pictures are a stranger's: opening the page, a token renewal and drawing the page anew fetch
// each at most once, at most two answers at a time, and no helper decodes one (the device
// pixel limit refuses each at its header). The user's own background there is fetched.
TEST(ProfileSection, AnotherAccountsPicturesOnTheBackendsStorageTakeTheStrangersLimitsAndTurns) {
  testing::StandInBackend server;
  const test::ScopedEnv backend("KESTRUNE_BACKEND_URL", server.url());  // the program's backend is the stand-in
  constexpr int kRows = 24;
  const std::string run = std::to_string(g_get_monotonic_time());
  const std::string folder = "profile-backgrounds/users/other-" + run + "/";
  const testing::BombBytes jpeg = testing::paddedProgressiveJpeg(6320, 15'900'000);
  server.objectsUnder[folder] = std::string(jpeg.begin(), jpeg.end());
  const std::string storage = server.url() + "/storage/v1/object/public/";
  std::vector<std::string> addresses;
  for (int i = 0; i < kRows; ++i) {
    addresses.push_back(storage + folder + "bg-" + std::to_string(i) + ".jpg");
    nlohmann::json row = strangersBackground("s" + std::to_string(i), "Stranger", addresses.back());
    row["owner_id"] = "other-account";
    server.backgrounds.push_back(row);
  }
  server.addUser("max@example.com", "secret-1", "Max");
  const std::string maxId = server.userByEmail("max@example.com")->id;
  const std::string ownPath = "profile-backgrounds/users/" + maxId + "/own-" + run + ".png";
  const auto ownPicture = profile_test::encodedImage(96, 54);
  server.objects[ownPath] = std::string(ownPicture.begin(), ownPicture.end());
  nlohmann::json own = strangersBackground("own", "Mine", storage + ownPath);
  own["owner_id"] = maxId;
  server.backgrounds.push_back(own);
  const auto fetches = [&](const std::string& address) {
    const std::string path = address.substr(server.url().size());
    const auto asked = server.requestsTo(path);
    return static_cast<int>(std::count_if(asked.begin(), asked.end(), [&](const auto& r) { return r.path == path; }));
  };
  // Every stranger's picture is over: a load asked for now joins the tile's, or finds it done.
  const auto allOver = [&] {
    std::size_t over = 0;
    PictureRequest stranger;
    stranger.announcedBy = std::string();
    stranger.account = "other-account";
    for (const std::string& address : addresses) {
      ImageCache::instance().load(address, [&over](Glib::RefPtr<Gdk::Pixbuf>) { ++over; }, stranger);
    }
    return kestrune::testing::RunMainLoopUntil([&] { return over == addresses.size(); }, 120'000);
  };
  testing::ChildProcessWatch helpers(getpid(), "kestrune-picture-decode");
  // Answers taken whole and not yet decoded: each answer the stand-in wrote whole, less each
  // helper that ended (every picture taken whole is decoded in one).
  int mostHeld = 0;
  server.onObjectAnswerWritten = [&] {
    mostHeld = std::max(mostHeld, server.objectAnswersWritten - (helpers.seen() - helpers.running()));
  };
  {
    SignedInWithToasts max(server);
    ASSERT_TRUE(max.signedIn);
    Harness& h = max.h;
    const std::string lastTile = "profile_background_tile_s" + std::to_string(kRows - 1);
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] {
      return testing_support::countByName(h.overlay, lastTile) == 1 &&
             testing_support::countByName(h.overlay, "profile_background_tile_own") == 1;
    }));
    ASSERT_TRUE(allOver());
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return fetches(storage + ownPath) == 1; }, 30'000))
        << "the user's own picture on the backend's storage is fetched";

    // A token renewal (which draws the page anew when the account's state changes with it), and the
    // page drawn anew as at the next visit: its tiles ask for their pictures again.
    g_object_set_data(G_OBJECT(h.widget(lastTile)->gobj()), "drawn-before", GINT_TO_POINTER(1));
    bool renewed = false;
    h.stack.client->refreshSession([&](auto) { renewed = true; });
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return renewed; }));
    ASSERT_TRUE(h.link->listener);
    h.link->listener();
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] {
      Gtk::Widget* tile = h.widget(lastTile);
      return tile && !g_object_get_data(G_OBJECT(tile->gobj()), "drawn-before");
    })) << "the page was not drawn anew";
    ASSERT_TRUE(allOver());
    h.settle();
    helpers.stop();
    int fetched = 0;
    for (const std::string& address : addresses) {
      EXPECT_LE(fetches(address), 1) << address << " fetched again";
      fetched += fetches(address);
    }
    std::printf("[ MEASURED ] %d of %d pictures fetched, at most %d answers held before their decoding ended, "
                "%d helpers, the largest %ld KiB\n",
                fetched, kRows, mostHeld, helpers.seen(), helpers.largestResidentKb());
    EXPECT_GE(fetched, 1) << "none of the stranger's pictures was fetched (refused before the storage was asked)";
    // The strangers' two turns, and the user's own picture, which takes none.
    EXPECT_LE(mostHeld, ImageCache::kAnnouncedFetchesAtOnce + 1) << "answers held at once, waiting to be decoded";
    // What a helper may take for a stranger's picture of this size at the device limit (2048 x 2048):
    // one that took more decoded it at a larger one.
    ImageDecodeLimits device;
    device.maxPixels = 2048 * 2048;
    const long strangersHelperKb =
        static_cast<long>(pictureHelperLimitsFor(jpeg.size(), device, ImageBox{2048, 2048}).memoryBytes / 1024);
    EXPECT_LT(helpers.largestResidentKb(), strangersHelperKb) << "a picture above the device limit was decoded";
  }
  server.onObjectAnswerWritten = nullptr;
  getIt().reset();
}

// A picked picture that does not upload leaves the dialog open with the typed name, for another
// try; once it uploads the dialog closes and saves the name with the picture's address.
TEST(ProfileSection, AFailedPictureUploadKeepsTheDialogAndTheTypedName) {
  testing::StandInBackend server;
  server.addUser("max@example.com", "secret-1", "Max");
  {
    SignedInWithToasts max(server);
    ASSERT_TRUE(max.signedIn);
    Harness& h = max.h;
    kestrune::testing::ToastWatch& shown = max.shown;
    h.press("profile_edit_button");
    ProcessedProfileImage image{profile_test::encodedImage(40, 40), "me.jpg", "jpg", 40, 40};
    h.nextPick = ValueOrError<std::optional<ProcessedProfileImage>>::success(image);
    h.press("profile_pick_image_button");
    h.type("profile_display_name_input", "Night Owl");
    server.failNext("/storage/v1/object/profile-avatars", testing::StandInBackend::serverError());
    h.press("custom_dialog_confirm_button");
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !shown.items().empty(); }));
    EXPECT_EQ(shown.items()[0]->type, SnackbarType::error);
    h.settle();
    ASSERT_NE(h.widget("profile_edit_dialog"), nullptr) << "the dialog stays open";
    auto* name = dynamic_cast<CustomTextField*>(h.widget("profile_display_name_input"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->entry().get_text(), "Night Owl") << "with what was typed";
    EXPECT_TRUE(name->is_sensitive());
    EXPECT_NE(h.text("profile_picked_image_meta").find("me.jpg"), std::string::npos) << "and the picked picture";
    EXPECT_NE(h.link->name, std::optional<std::string>("Night Owl")) << "nothing is stored yet";

    h.press("custom_dialog_confirm_button");
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.link->name == "Night Owl"; }));
    h.settle();
    EXPECT_EQ(h.widget("profile_edit_dialog"), nullptr);
    ASSERT_TRUE(h.link->avatar);
    EXPECT_NE(h.link->avatar->find("/storage/v1/object/public/profile-avatars/"), std::string::npos) << *h.link->avatar;
  }
  getIt().reset();
}

TEST(SettingsAccountButton, OnlyASignedInUserLosesTheLook) {
  testing::StandInBackend server;
  server.addUser("max@example.com", "secret-1", "Max");
  Harness h(&server);
  h.link->name = "Guest Name";
  h.settle();
  EXPECT_EQ(testing_support::findByName(*h.accountButton, "settings_account_button"), h.accountButton);
  click(*h.accountButton->get_children().at(0));
  h.settle();
  EXPECT_EQ(h.visited, std::vector<std::string>{"/login"});
  EXPECT_EQ(h.link->clears, 0) << "a guest keeps their look";
  EXPECT_EQ(h.link->name, "Guest Name");

  ASSERT_TRUE(h.stack.run([&](auto r) { h.auth->signInWithPassword("max@example.com", "secret-1", r); }));
  h.settle();
  click(*h.accountButton->get_children().at(0));
  EXPECT_EQ(h.link->clears, 1);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !h.auth->state().isAuthenticated; }));
  EXPECT_EQ(h.visited, (std::vector<std::string>{"/login", "/login"}));
}

// Signed in while the backend is away: the account row and the card say so, with the time of the
// last sync, and stop saying it once the backend answers again.
TEST(SettingsAccountButton, TheAccountRowAndTheCardSayWhenTheAccountIsOffline) {
  testing::StandInBackend server;
  server.addUser("max@example.com", "secret-1", "Max");
  Harness h(&server);
  ASSERT_TRUE(h.stack.run([&](auto r) { h.auth->signInWithPassword("max@example.com", "secret-1", r); }));
  h.settle();
  EXPECT_EQ(h.widget("settings_account_offline"), nullptr);
  EXPECT_EQ(h.widget("profile_account_offline"), nullptr);

  server.failNext("/auth/v1/token", testing::StandInBackend::page(502, "<html>Bad Gateway</html>"), -1);
  h.stack.client->refreshSession(nullptr);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.auth->state().accountOffline; }));
  h.settle();
  const std::string expected = AppStringAccessors::settingsAccountOfflineSince(
      syncTimeText(*h.auth->state().lastSyncAt, g_get_real_time() / G_USEC_PER_SEC));
  EXPECT_EQ(h.text("settings_account_offline"), expected);
  EXPECT_EQ(h.text("profile_account_offline"), expected);
  EXPECT_TRUE(h.auth->state().isAuthenticated);
  h.shot("account_offline");

  server.clearFaults();
  h.stack.client->refreshSession(nullptr);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !h.auth->state().accountOffline; }));
  h.settle();
  EXPECT_EQ(h.widget("settings_account_offline"), nullptr);
  EXPECT_EQ(h.widget("profile_account_offline"), nullptr);
}

// Profile & Account's own account row says a sign-out has not reached the account yet, as the
// settings' account row does, and then that it has.
TEST(ProfileSection, TheAccountRowSaysASignOutIsOwedUntilItReachesTheAccount) {
  testing::StandInBackend server;
  server.addUser("max@example.com", "secret-1", "Max");
  Harness h(&server);
  ASSERT_TRUE(h.stack.run([&](auto r) { h.auth->signInWithPassword("max@example.com", "secret-1", r); }));
  server.failNext("/auth/v1/logout", testing::StandInBackend::page(503, "<html>down</html>"), -1);
  h.stack.runDone([&](auto done) { h.auth->signOut(done); });
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil(
      [&] { return h.auth->state().signOutNotice == AuthState::SignOutNotice::owed; }));
  auto rowSays = [&](const std::string& text) {
    h.settle();
    auto* row = h.widget("profile_sign_in_row");
    if (!row) return false;
    std::vector<Gtk::Label*> labels;
    test::shown_detail::collectLabels(*row, labels);
    return std::any_of(labels.begin(), labels.end(), [&](Gtk::Label* l) { return l->get_text() == text; });
  };
  EXPECT_TRUE(rowSays(AppStringAccessors::authSignOutUnconfirmedMessage())) << "the account row does not say it is owed";
  h.shot("profile_account_sign_out_owed");
  server.clearFaults();
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil(
      [&] { return h.auth->state().signOutNotice == AuthState::SignOutNotice::reached; }, 30000));
  EXPECT_TRUE(rowSays(AppStringAccessors::authSignOutReachedMessage()));
}

// "Avatar Image URL" takes an address the program fetches: a local path (or another scheme) is
// refused in the dialog, which stays open with what was typed, and nothing is saved.
TEST(ProfileSection, TheAvatarAddressTakesOnlyAnAddressTheProgramFetches) {
  testing::StandInBackend pictures;
  const test::ScopedEnv backend("KESTRUNE_BACKEND_URL", pictures.url());
  const std::string storage = pictures.url() + "/storage/v1/object/public/";
  const auto png = profile_test::encodedImage(64, 64);
  pictures.objects["profile-avatars/me.png"] = std::string(png.begin(), png.end());
  pictures.objects["profile-avatars/page.png"] = "<html>not a picture</html>";
  Harness h;
  h.settle();
  const std::string invalid = AppStringAccessors::profileBackgroundsInvalidUrlError();
  const std::string local = AppStringAccessors::profileBackgroundsLocalAddressError();
  const std::string cannotShow = AppStringAccessors::profileBackgroundsCannotShowError();
  for (const auto& [typed, told] : std::vector<std::pair<std::string, std::string>>{
           {"/home/max/Pictures/me.png", invalid},
           {"file:///home/max/me.png", invalid},
           {"ftp://example.com/me.png", invalid},
           {"http://127.0.0.1:9/me.png", local},
           {storage + "profile-avatars/page.png", cannotShow},
           {storage + "profile-avatars/missing.png", cannotShow}}) {
    SCOPED_TRACE(typed);
    if (!h.widget("profile_edit_dialog")) h.press("profile_edit_button");
    h.type("profile_display_name_input", "Rae");
    h.type("profile_avatar_url_input", typed);
    const auto before = h.link->updates.size();
    h.press("custom_dialog_confirm_button");
    auto* error = dynamic_cast<Gtk::Label*>(h.widget("profile_avatar_url_error"));
    ASSERT_NE(error, nullptr);
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return error->get_visible(); }, 30000)) << "nothing told";
    EXPECT_EQ(h.link->updates.size(), before) << "saved";
    EXPECT_FALSE(h.auth->state().avatarUrl);
    ASSERT_NE(h.widget("profile_edit_dialog"), nullptr) << "the dialog closed";
    EXPECT_EQ(std::string(error->get_text()), told);
  }
  h.shot("profile_edit_avatar_refused");
  h.type("profile_avatar_url_input", storage + "profile-avatars/me.png");
  h.press("custom_dialog_confirm_button");
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.link->avatar == storage + "profile-avatars/me.png"; }, 30000));
  EXPECT_EQ(h.link->name, "Rae");
}

// A guest asking to sign in leaves guest mode, so the router's gate lets the sign-in page stand
// instead of sending the guest back home; the guest's look stays.
TEST(SettingsAccountButton, AGuestReachesTheSignInPageFromBothButtons) {
  struct Case {
    const char* name;
    std::function<Gtk::Widget*(Harness&)> button;
  };
  const std::vector<Case> cases = {
      {"settings sidebar button", [](Harness& h) { return h.accountButton->get_children().at(0); }},
      {"profile sign-in row", [](Harness& h) { return h.widget("profile_sign_in_button"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.auth->continueAsGuest();
    h.link->name = "Guest Name";
    h.settle();
    ASSERT_TRUE(h.auth->state().isGuestMode);
    Gtk::Widget* button = c.button(h);
    ASSERT_NE(button, nullptr);
    click(*button);
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !h.auth->state().isGuestMode; }))
        << "the guest is still a guest";
    EXPECT_EQ(h.visited, std::vector<std::string>{"/login"});
    RouterGate gate;
    gate.onboardingCompleted = true;
    gate.authRegistered = true;
    gate.authenticated = h.auth->state().isAuthenticated;
    gate.guest = h.auth->state().isGuestMode;
    EXPECT_EQ(appRedirect(RouteLocation::parse("/login"), gate), std::nullopt) << "the gate sends the user away";
    EXPECT_EQ(h.link->clears, 0) << "a guest keeps their look";
  }
}

TEST(ProfileSection, DeletingTheAccountSignsOutClearsTheLookAndGoesToSignIn) {
  testing::StandInBackend server;
  server.addUser("max@example.com", "secret-1", "Max");
  Harness h(&server);
  ASSERT_TRUE(h.stack.run([&](auto r) { h.auth->signInWithPassword("max@example.com", "secret-1", r); }));
  h.link->name = "Max";
  h.settle();
  EXPECT_EQ(h.text("profile_account_line"), "max@example.com");
  ASSERT_NE(h.widget("profile_delete_account_row"), nullptr);
  h.shot("profile_section_signed_in");
  h.press("profile_delete_account_button");
  ASSERT_NE(h.widget("profile_delete_account_dialog"), nullptr);
  h.shot("profile_delete_account_dialog");
  h.press("custom_dialog_confirm_button");
  EXPECT_EQ(h.link->clears, 1);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !h.visited.empty(); }));
  EXPECT_EQ(h.visited, std::vector<std::string>{"/login"});
  EXPECT_FALSE(h.auth->state().isAuthenticated);
  EXPECT_FALSE(server.userByEmail("max@example.com"));
}

}  // namespace
}  // namespace kestrune
