// The login and register screens on screen (offscreen under Xvfb), driven by their widget names,
// over the real account holder and a stand-in backend.
#include <gtest/gtest.h>

#include <fstream>

#include "app/core/views/custom_buttons.h"
#include "app/features/auth/login_page.h"
#include "app/features/auth/register_page.h"
#include "core/src/localization/app_localization.h"
#include "core/src/localization/app_string_accessors.h"
#include "tests/app/auth/auth_stack.h"
#include "tests/app/helpers/shown_texts.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/support/translation_tables.h"

namespace kestrune {
namespace {

using auth_test::AuthStack;
using testing::StandInBackend;
using testing_support::click;
using testing_support::findByName;
using testing_support::Stage;

constexpr const char kEmail[] = "max@example.com";
constexpr const char kPassword[] = "secret-1";

// Keeps preferences in a map, so a test can switch language without touching stored settings, and
// what it sets goes away with the object.
class MemoryPreferences : public StringPreferenceStore {
 public:
  std::optional<std::string> getString(std::string_view key) const override {
    // The map is keyed by std::string and has no transparent comparison, so the view is copied
    // into a string for the lookup. Using find() leaves the map unchanged and lets a missing key
    // come back as nullopt, which differs from a stored empty value.
    auto it = values.find(std::string(key));
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void setString(std::string_view key, std::string_view value) override { values[std::string(key)] = value; }
  std::map<std::string, std::string> values;
};

// The first text shown inside `root`.
std::string firstText(Gtk::Widget* root) {
  if (!root) return "<none>";
  if (auto* l = dynamic_cast<Gtk::Label*>(root)) return l->get_text();
  if (auto* c = dynamic_cast<Gtk::Container*>(root)) {
    for (auto* child : c->get_children()) {
      // Goes depth first in child order, so a card whose title is its first label yields the
      // title. The tests use this to read a card's heading or a chip's caption without knowing how
      // either is nested.
      if (auto text = firstText(child); text != "<none>") return text;
    }
  }
  return "<none>";
}

// Puts one account page on an offscreen stage over a real state holder. A null `server` gives a
// stack without an account service. Routes are not followed: they are collected in `visited`, so
// the page stays up after it has navigated and can be pressed again.
template <class Page>
struct Screen {
  explicit Screen(StandInBackend* server, std::function<void(AuthScreenDeps&)> adjust = {},
                  AuthStack::Tune tune = {})
      : stack(server, std::move(tune)) {
    AuthScreenDeps deps;
    // Runs before `auth` and `navigate` are filled in, so a test can add the localization or the
    // density callback, but whatever it puts in those two is replaced below.
    if (adjust) adjust(deps);
    // The empty deleter makes this a borrowed pointer: the page may copy and drop it freely
    // without deleting the holder that start() returned. In exchange the stack has to outlive the
    // page.
    deps.auth = std::shared_ptr<AuthCubit>(&stack.start(), [](AuthCubit*) {});
    // The callback holds `this`, so a Screen has to stay where it was built; a moved or copied one
    // would leave the page writing into the old object.
    deps.navigate = [this](const std::string& location) { visited.push_back(location); };
    page = std::make_unique<Page>(deps);
    stage = std::make_unique<Stage>(*page, 1080, 680);
  }
  // The stage was built around *page, so it goes first, and the page goes while the stack it
  // borrows its state holder from is still alive.
  ~Screen() {
    stage.reset();
    page.reset();
  }
  // Pending work runs before the layout, because a state or language change can rebuild part of
  // the page, and the new widgets need their sizes before a test clicks or measures them.
  void settle() {
    kestrune::testing::DrainMainLoop();
    testing_support::pump();
    stage->layout();
  }
  // Runs the loop until the holder is idle again.
  void settleUntilIdle() {
    // The wait can end at once when nothing is loading, so this also suits a submit the form
    // refuses by itself. The settle() after it lets the page show the state that the wait saw in
    // the holder.
    kestrune::testing::RunMainLoopUntil([&] { return !stack.cubit->state().isLoading; });
    settle();
  }
  // Searches the page on every call and gives null when the name is absent. Don't keep the pointer
  // across a settle(): a rebuild destroys the widgets it replaces.
  Gtk::Widget* widget(const std::string& name) { return findByName(*page, name); }
  CustomTextField& input(const std::string& name) {
    auto* view = dynamic_cast<CustomTextField*>(widget(name));
    // Throwing lets GoogleTest report a failed test that names the input, where returning a
    // reference through a null pointer would bring the whole program down.
    if (!view) throw std::runtime_error("no input " + name);
    return *view;
  }
  // Replaces the whole text without needing the focus or key events; GTK still emits the entry's
  // change signal, which is how a page notices the typing.
  void type(const std::string& name, const std::string& text) { input(name).entry().set_text(text); }
  std::string text(const std::string& name) { return input(name).entry().get_text(); }
  void press(const std::string& name) {
    auto* w = widget(name);
    if (!w) throw std::runtime_error("no control " + name);
    // The click may rebuild the form and destroy this very control, so `w` is not used again after
    // it.
    click(*w);
    settle();
  }
  std::string label(const std::string& name) {
    auto* l = dynamic_cast<Gtk::Label*>(widget(name));
    return l ? std::string(l->get_text()) : std::string("<none>");
  }
  void shot(const char* name) {
    stage->layout();
    testing_support::writeWindowPicture(stage->window, name);
  }

  // Declared first so that it is built before the page that borrows from it and destroyed after
  // it.
  AuthStack stack;
  std::vector<std::string> visited;
  std::unique_ptr<Page> page;
  std::unique_ptr<Stage> stage;
};

TEST(LoginPage, RefusedInputShowsTheErrorCardUntilTheUserTypes) {
  StandInBackend server;
  Screen<LoginPage> s(&server);
  s.settle();
  EXPECT_EQ(s.label("auth_form_title"), AppStringAccessors::authWelcomeBack());
  EXPECT_EQ(s.widget("auth_error_card"), nullptr);

  // There is no @ in this address, so the form refuses it. The check below that the server saw
  // nothing under /auth/ proves the refusal came before any request.
  s.type("auth_email_input", "max.example.com");
  s.type("auth_password_input", kPassword);
  s.press("auth_primary_button");
  s.settle();
  ASSERT_NE(s.widget("auth_error_card"), nullptr);
  EXPECT_EQ(s.label("auth_error_text"), "Please enter a valid email address.");
  EXPECT_EQ(s.text("auth_email_input"), "max.example.com") << "a refused submit keeps what was typed";
  EXPECT_EQ(s.text("auth_password_input"), kPassword);
  EXPECT_TRUE(server.requestsTo("/auth/").empty());
  s.shot("login_page_error");

  // The text has to differ from what is already there, here "secret-1x" after "secret-1", for the
  // entry to report a change and the page to drop its error.
  s.type("auth_password_input", std::string(kPassword) + "x");
  s.settle();
  EXPECT_EQ(s.widget("auth_error_card"), nullptr) << "typing clears the error";
  EXPECT_TRUE(s.visited.empty());
}

TEST(LoginPage, WhileSigningInEverythingWaitsThenTheSignedInUserGoesHome) {
  StandInBackend server;
  server.addUser(kEmail, kPassword, "Max");
  // The answer is held back but still succeeds. The 800 ms leave time to look at the busy form
  // before the sign-in completes.
  server.failNext("/auth/v1/token", StandInBackend::delayed(std::chrono::milliseconds(800)));
  Screen<LoginPage> s(&server);
  s.type("auth_email_input", std::string(" ") + kEmail);
  s.type("auth_password_input", kPassword);
  s.press("auth_primary_button");
  ASSERT_TRUE(s.stack.cubit->state().isLoading);
  s.settle();
  for (const char* name : {"auth_email_input", "auth_password_input"}) {
    EXPECT_FALSE(s.input(name).entry().is_sensitive()) << name;
  }
  // A reset would compete with the running sign-in for the same form, so this link waits with the
  // inputs, unlike the two ways out checked next.
  auto* forgot = dynamic_cast<CustomHover*>(s.widget("auth_forgot_link"));
  ASSERT_NE(forgot, nullptr);
  EXPECT_FALSE(forgot->enabled());
  // Leaving stays possible while the answer is on its way.
  for (const char* name : {"auth_create_account_link", "auth_guest_button"}) {
    auto* control = dynamic_cast<CustomHover*>(s.widget(name));
    ASSERT_NE(control, nullptr) << name;
    EXPECT_TRUE(control->enabled()) << name;
  }
  auto* primary = dynamic_cast<CustomElevatedButton*>(s.widget("auth_primary_button"));
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(primary->isLoading());
  s.press("auth_primary_button");  // ignored while busy
  s.shot("login_page_loading");

  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !s.visited.empty(); }));
  EXPECT_EQ(s.visited, std::vector<std::string>{"/"});
  // The button was pressed twice, so a count of one proves that the second press sent nothing.
  EXPECT_EQ(server.requestsTo("/auth/v1/token").size(), 1u);
  EXPECT_TRUE(s.stack.cubit->state().isAuthenticated);
  s.settle();
  EXPECT_EQ(s.text("auth_password_input"), "") << "the password is not kept after signing in";
  EXPECT_EQ(s.text("auth_email_input"), std::string(" ") + kEmail);
}

// The inputs wait disabled while a sign-in runs, and the keyboard focus with them; when the answer
// is a failure the focus comes back to the input to put right (the one the error names, else where
// it was, else the first), never to nothing.
TEST(LoginPage, AFailedSignInPutsTheFocusBackOnTheInputToFix) {
  // Each row sets where the keyboard is and how the form is submitted, then names the input that
  // must hold the focus after the failure. The second row starts on the button, which is no input,
  // so the focus is expected on the first input, the e-mail.
  struct Case {
    const char* name;
    const char* email;
    const char* password;
    const char* focusedBefore;  // an input, or the Sign In button
    bool enter;                 // Enter in that input, else a press of the button
    const char* focusedAfter;
  };
  const std::vector<Case> cases = {
      {"wrong password, Enter in it", kEmail, "wrong-password", "auth_password_input", true, "auth_password_input"},
      {"wrong password, from the button", kEmail, "wrong-password", "auth_primary_button", false, "auth_email_input"},
      {"refused e-mail, Enter in the password", "max.example.com", kPassword, "auth_password_input", true,
       "auth_email_input"},
      {"refused password, Enter in the e-mail", kEmail, "abc", "auth_email_input", true, "auth_password_input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInBackend server;
    server.addUser(kEmail, kPassword, "Max");
    // Holds the answer back long enough for the inputs to be disabled and lose the focus, which is
    // the situation under test. A refused e-mail is turned down without a request and so does not
    // use up this delay.
    server.failNext("/auth/v1/token", StandInBackend::delayed(std::chrono::milliseconds(200)));
    Screen<LoginPage> s(&server);
    s.settle();
    s.type("auth_email_input", c.email);
    s.type("auth_password_input", c.password);
    Gtk::Widget* start = s.widget(c.focusedBefore);
    ASSERT_NE(start, nullptr);
    // A CustomTextField is found by its own name, but the keyboard focus belongs to the entry
    // inside it. The button takes the focus itself.
    if (auto* field = dynamic_cast<CustomTextField*>(start)) field->entry().grab_focus();
    else start->grab_focus();
    // activate() fires what Enter fires in an entry, so the submit goes through the input and not
    // through the button.
    if (c.enter) s.input(c.focusedBefore).entry().activate();
    else click(*start);
    s.settleUntilIdle();
    s.settle();
    ASSERT_NE(s.widget("auth_error_card"), nullptr);
    Gtk::Widget* focus = s.stage->window.get_focus();
    ASSERT_NE(focus, nullptr) << "the focus went nowhere after the answer";
    // Compares with the entry found now and not with `start`, since the form may have been rebuilt
    // while the sign-in ran.
    EXPECT_EQ(focus, &s.input(c.focusedAfter).entry()) << "focus on " << focus->get_name();
    EXPECT_FALSE(s.stack.cubit->state().isAuthenticated);
  }
}

// A trickling network holds a sign-in up to the request deadline; the user need not wait for it.
TEST(LoginPage, LocalModeAndGoingBackStayUsableWhileASignInWaitsAndItsLateAnswerIsDropped) {
  struct Case {
    const char* name;
    const char* control;
    const char* goesTo;
  };
  const std::vector<Case> cases = {
      {"local mode", "auth_guest_button", "/"},
      {"to the register screen", "auth_create_account_link", "/register"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInBackend server;
    server.addUser(kEmail, kPassword, "Max");
    server.failNext("/auth/v1/token", StandInBackend::delayed(std::chrono::milliseconds(600)));
    Screen<LoginPage> s(&server);
    s.type("auth_email_input", kEmail);
    s.type("auth_password_input", kPassword);
    s.press("auth_primary_button");
    ASSERT_TRUE(s.stack.cubit->state().isLoading);
    s.press(c.control);
    EXPECT_EQ(s.visited, std::vector<std::string>{c.goesTo});
    // Leaving ends the wait at once, long before the delayed answer is due, so the holder is idle
    // while the request is still out.
    EXPECT_FALSE(s.stack.cubit->state().isLoading);

    // The answer comes after the user left: it signs nobody in.
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return s.stack.client->lastSyncUnix().has_value(); }));
    s.settle();
    EXPECT_FALSE(s.stack.cubit->state().isAuthenticated);
    // The holder and the client are checked separately: a session kept by the client alone would
    // leave the user signed in behind a screen that says otherwise.
    EXPECT_FALSE(s.stack.client->currentUser()) << "the late session was not taken";
    // In local mode the list already holds "/", so a late answer that still navigated home would
    // show up as a second "/".
    EXPECT_EQ(s.visited, std::vector<std::string>{c.goesTo});
  }
}

TEST(LoginPage, ResetFlowAndItsWayBack) {
  StandInBackend server;
  server.addUser(kEmail, kPassword, "Max");
  Screen<LoginPage> s(&server);
  // Typed before the detour through the reset form, to show two things: it does not turn up in the
  // new-password field, and it is back in place when the user returns.
  s.type("auth_password_input", "typed-before");
  s.press("auth_forgot_link");
  s.settle();
  EXPECT_EQ(s.label("auth_form_title"), AppStringAccessors::authResetPasswordTitle());
  EXPECT_EQ(s.widget("auth_otp_input"), nullptr);
  s.press("auth_primary_button");  // "Send Verification Code" with no e-mail
  s.settleUntilIdle();
  EXPECT_EQ(s.label("auth_error_text"), "Please enter a valid email address.");
  // The card's first label is its title, so this tells the reset heading from the sign-in one even
  // where the message below it is the same.
  EXPECT_EQ(firstText(s.widget("auth_error_card")), AppStringAccessors::authResetErrorTitle())
      << "a reset that failed is no sign-in error";

  s.type("auth_email_input", kEmail);
  s.settle();
  EXPECT_EQ(s.widget("auth_error_card"), nullptr);
  s.press("auth_primary_button");
  s.settleUntilIdle();
  EXPECT_EQ(s.label("auth_form_subtitle"), AppStringAccessors::authResetCodeSentMessage(kEmail));
  ASSERT_NE(s.widget("auth_otp_input"), nullptr);
  EXPECT_EQ(s.text("auth_otp_input"), "");
  EXPECT_EQ(s.text("auth_new_password_input"), "");
  s.shot("login_page_reset");

  s.press("auth_back_link");
  s.settle();
  EXPECT_EQ(s.label("auth_form_title"), AppStringAccessors::authWelcomeBack());
  // The address was typed on the reset form, so the two forms share it in both directions.
  EXPECT_EQ(s.text("auth_email_input"), kEmail);
  EXPECT_EQ(s.text("auth_password_input"), "typed-before");
}

TEST(LoginPage, LinksAndLocalMode) {
  StandInBackend server;
  Screen<LoginPage> s(&server);
  s.type("auth_email_input", "bad");
  s.type("auth_password_input", kPassword);
  s.press("auth_primary_button");
  s.settle();
  ASSERT_TRUE(s.stack.cubit->state().errorMessage);
  s.press("auth_create_account_link");
  EXPECT_FALSE(s.stack.cubit->state().errorMessage) << "leaving by a link clears the shared error";
  s.press("auth_guest_button");
  // Both presses land on the same page because navigation is recorded and not carried out, which
  // is why one test can follow two exits in order.
  EXPECT_EQ(s.visited, (std::vector<std::string>{"/register", "/"}));
  EXPECT_TRUE(s.stack.cubit->state().isGuestMode);
  s.shot("login_page");
}

// A sign-out the backend does not take: the sign-in page the user lands on says so, on its sign-in
// and reset forms, for as long as the backend keeps refusing; once it takes it, the page says so.
TEST(LoginPage, ASignOutTheBackendDidNotTakeIsToldUntilItReachesTheAccount) {
  StandInBackend server;
  server.addUser(kEmail, kPassword);
  Screen<LoginPage> s(&server, {}, [](SupabaseClient::Options& options, testing::TempDir&) {
    // A short retry delay lets the waits below see several sign-out tries within the test's time.
    options.refreshRetryDelay = std::chrono::milliseconds(100);
  });
  ASSERT_TRUE(s.stack.run([&](auto done) { s.stack.cubit->signInWithPassword(kEmail, kPassword, done); }));
  s.settle();
  EXPECT_EQ(s.widget("auth_sign_out_notice_card"), nullptr);

  // With -1 the fault does not wear off after one answer: every sign-out gets the 503 until
  // clearFaults() further down.
  server.failNext("/auth/v1/logout", StandInBackend::page(503, "<html>down</html>"), -1);
  s.stack.runDone([&](auto done) { s.stack.cubit->signOut(done); });
  const std::string owed = AppStringAccessors::authSignOutUnconfirmedMessage();
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return s.label("auth_sign_out_notice_text") == owed; }))
      << "the sign-in page does not tell the owed sign-out; it shows: " << s.label("auth_form_subtitle");
  EXPECT_EQ(s.label("auth_sign_out_notice_title"), AppStringAccessors::authSignOutOwedTitle());

  // Still told after more refused tries, also on the reset form.
  const std::size_t tries = server.requestsTo("/auth/v1/logout").size();
  // Waits for two tries beyond those already counted, for example from 1 to 3, so the notice is
  // shown to survive further refusals and not just the first.
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return server.requestsTo("/auth/v1/logout").size() >= tries + 2; }));
  s.settle();
  EXPECT_EQ(s.label("auth_sign_out_notice_text"), owed);
  s.press("auth_forgot_link");
  EXPECT_EQ(s.label("auth_sign_out_notice_text"), owed) << "the reset form does not tell it";
  s.press("auth_back_link");
  // The server still holds the session although the user is signed out here, which is exactly what
  // the notice has to tell. After clearFaults() the count drops to 0 with no action by the user.
  EXPECT_EQ(server.liveSessions(), 1);
  s.shot("login_page_sign_out_owed");

  server.clearFaults();
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] {
    return s.label("auth_sign_out_notice_text") == AppStringAccessors::authSignOutReachedMessage();
  })) << "the page does not say the sign-out reached the account; it shows: " << s.label("auth_sign_out_notice_text");
  EXPECT_EQ(server.liveSessions(), 0);
  EXPECT_EQ(s.label("auth_sign_out_notice_title"), AppStringAccessors::authSignOutReachedTitle());

  // Signing in again ends the word.
  ASSERT_TRUE(s.stack.run([&](auto done) { s.stack.cubit->signInWithPassword(kEmail, kPassword, done); }));
  EXPECT_EQ(s.stack.cubit->state().signOutNotice, AuthState::SignOutNotice::none);
}

// A build without an account service says so on every account form before anything is typed:
// nothing to type into and no sign-in to press, only Local Mode (and the way between the forms).
TEST(AuthPages, WithoutAnAccountServiceTheFormsSaySoBeforeAnythingIsTyped) {
  // Takes the lookup as a function because the login and register screens are different template
  // types. The ASSERT lines leave this lambda, not the test, so it has to return void and the
  // caller carries on after a failure.
  auto check = [](Gtk::Widget* card, std::function<Gtk::Widget*(const std::string&)> widget,
                  std::initializer_list<const char*> inputs) {
    ASSERT_NE(card, nullptr) << "no notice";
    EXPECT_EQ(firstText(card), AppStringAccessors::authAccountsUnavailableTitle());
    for (const char* name : inputs) {
      auto* field = dynamic_cast<CustomTextField*>(widget(name));
      ASSERT_NE(field, nullptr) << name;
      EXPECT_FALSE(field->entry().is_sensitive()) << name << " takes typing that can only fail";
    }
    auto* primary = dynamic_cast<CustomElevatedButton*>(widget("auth_primary_button"));
    ASSERT_NE(primary, nullptr);
    EXPECT_FALSE(primary->isEnabled()) << "the form's button submits what can only fail";
    auto* guest = dynamic_cast<CustomElevatedButton*>(widget("auth_guest_button"));
    // A form without this button passes; where the button is present it has to be usable.
    if (guest) EXPECT_TRUE(guest->isEnabled()) << "Local Mode stays offered";
  };
  {
    SCOPED_TRACE("sign-in");
    Screen<LoginPage> s(nullptr);
    s.settle();
    check(s.widget("auth_accounts_unavailable_card"), [&](const std::string& n) { return s.widget(n); },
          {"auth_email_input", "auth_password_input"});
    auto* forgot = dynamic_cast<CustomHover*>(s.widget("auth_forgot_link"));
    ASSERT_NE(forgot, nullptr);
    EXPECT_FALSE(forgot->enabled()) << "no reset without an account service";
    s.shot("login_page_no_accounts");
  }
  {
    SCOPED_TRACE("sign-up");
    Screen<RegisterPage> s(nullptr);
    s.settle();
    check(s.widget("auth_accounts_unavailable_card"), [&](const std::string& n) { return s.widget(n); },
          {"auth_display_name_input", "auth_email_input", "auth_password_input", "auth_confirm_password_input"});
  }
  {
    SCOPED_TRACE("with an account service");
    // The counter-check: with a server the card is absent and the input takes text, so the checks
    // above cannot pass on a page that shows the notice regardless.
    StandInBackend server;
    Screen<LoginPage> s(&server);
    s.settle();
    EXPECT_EQ(s.widget("auth_accounts_unavailable_card"), nullptr);
    EXPECT_TRUE(s.input("auth_email_input").entry().is_sensitive());
  }
}

TEST(RegisterPage, ValidationThenTheCodeStepThenHome) {
  StandInBackend server;
  server.requireEmailConfirmation = true;
  Screen<RegisterPage> s(&server);
  s.settle();
  EXPECT_EQ(s.label("auth_form_title"), AppStringAccessors::authCreateAccountTitle());
  s.type("auth_display_name_input", "Max");
  s.type("auth_email_input", kEmail);
  s.type("auth_password_input", kPassword);
  // Differs from the password by one trailing space. The expected mismatch shows that passwords
  // are compared as typed, while a space around the e-mail is forgiven.
  s.type("auth_confirm_password_input", std::string(kPassword) + " ");
  s.press("auth_primary_button");
  s.settle();
  ASSERT_NE(s.widget("auth_error_card"), nullptr);
  EXPECT_EQ(s.label("auth_error_text"), AppStringAccessors::authPasswordMismatchError());
  s.shot("register_page_error");

  s.type("auth_confirm_password_input", kPassword);
  s.press("auth_primary_button");
  s.settleUntilIdle();
  EXPECT_EQ(s.label("auth_form_title"), AppStringAccessors::authVerifyEmailTitle());
  EXPECT_EQ(s.label("auth_form_subtitle"), AppStringAccessors::authVerifyEmailSentMessage(kEmail));
  EXPECT_TRUE(s.visited.empty()) << "a sign-up waiting for its code stays here";
  s.shot("register_page_code");

  // Five digits, one short of the six-digit code, are refused with an error and the page stays on
  // the code step. The server's own code then completes the sign-up.
  s.type("auth_otp_input", "12345");
  s.press("auth_primary_button");
  s.settle();
  EXPECT_EQ(s.label("auth_error_text"), AppStringAccessors::authInvalidOtpError());
  s.type("auth_otp_input", server.otpCode);
  s.press("auth_primary_button");
  // The page may show the finished sign-up a loop pass after the route changed.
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil(
      [&] { return !s.visited.empty() && testing_support::findByName(*s.page, "auth_otp_input") == nullptr; }));
  EXPECT_EQ(s.visited, std::vector<std::string>{"/"});
  EXPECT_TRUE(s.stack.cubit->state().isAuthenticated);
}

TEST(LoginPage, ChipsSwitchTheLanguageAndTheDensityAndKeepTheInputs) {
  MemoryPreferences preferences;
  // The languages' own tables, so a switch shows their texts.
  AppLocalization localization(preferences, [](std::string_view code) {
    std::ifstream in(test::sourceDir() + "/assets/translations/" + std::string(code) + ".json");
    // The last argument turns exceptions off: a missing or malformed table yields a discarded JSON
    // value instead of throwing out of the loader.
    return nlohmann::json::parse(in, nullptr, false);
  });
  localization.initialize();
  testing_support::ThemeScope compact(AppTheme{false, true, AppUiDensity::compact});
  int densitySteps = 0;
  StandInBackend server;
  Screen<LoginPage> s(&server, [&](AuthScreenDeps& deps) {
    deps.localization = &localization;
    // The page merely asks for the next density. Counting the calls leaves the theme as it is, so
    // the chip still reads compact after the press.
    deps.cycleUiDensity = [&] { ++densitySteps; };
  });
  s.type("auth_email_input", "max.example.com");
  s.type("auth_password_input", kPassword);
  s.press("auth_primary_button");
  s.settle();
  EXPECT_EQ(s.label("auth_error_text"), "Please enter a valid email address.");
  EXPECT_EQ(firstText(s.widget("auth_language_chip")), "Language: EN");
  EXPECT_EQ(firstText(s.widget("auth_density_chip")), "Compact");
  localization.setLocale("de");  // as the chip's list of languages does (tested with the wizard's chip)
  s.settle();
  EXPECT_EQ(firstText(s.widget("auth_language_chip")), "Sprache: DE") << "the screen is built again";
  // The error was raised in English and is shown in German without another submit, so a rebuild
  // has to translate it anew and not repeat the old text.
  EXPECT_EQ(s.label("auth_error_text"), "Bitte gib eine gültige E-Mail-Adresse ein.") << "the error follows too";
  EXPECT_EQ(firstText(s.widget("auth_density_chip")), "Kompakt");
  EXPECT_EQ(s.text("auth_email_input"), "max.example.com");
  s.press("auth_density_chip");
  EXPECT_EQ(densitySteps, 1);
  localization.setLocale("en");
  s.settle();
}

// The languages' own tables, so a switch shows their texts.
struct Languages {
  Languages()
      : localization(preferences, [](std::string_view code) {
          std::ifstream in(test::sourceDir() + "/assets/translations/" + std::string(code) + ".json");
          return nlohmann::json::parse(in, nullptr, false);
        }) {
    localization.initialize();
  }
  // Puts English back for the tests that follow, since some of them compare with literal English
  // texts.
  ~Languages() { localization.setLocale("en"); }
  // Declared before `localization`, which is constructed with it: members are built in this order
  // and destroyed in reverse.
  MemoryPreferences preferences;
  AppLocalization localization;
};

TEST(AuthPages, TheFlowsInfoLineFollowsALanguageSwitch) {
  StandInBackend server;
  server.addUser(kEmail, kPassword, "Max");
  // Makes the sign-up in the second block stop at its code step, where the info line with the
  // address is shown.
  server.requireEmailConfirmation = true;
  {
    // Declared before the screen so that it outlives the page that points to it. The braces end
    // both before the next block builds its own pair.
    Languages languages;
    Screen<LoginPage> s(&server, [&](AuthScreenDeps& deps) { deps.localization = &languages.localization; });
    s.type("auth_email_input", kEmail);
    s.press("auth_forgot_link");
    s.press("auth_primary_button");
    s.settleUntilIdle();
    EXPECT_EQ(s.label("auth_form_subtitle"), AppStringAccessors::authResetCodeSentMessage(kEmail));
    languages.localization.setLocale("de");
    s.settle();
    // The German sentence still carries the address, so the line is composed again from its
    // message and its e-mail and not kept as finished text.
    EXPECT_EQ(s.label("auth_form_subtitle"),
              "Ein 6-stelliger Wiederherstellungscode wurde an max@example.com gesendet. Gib den Code ein und "
              "wähle ein neues Passwort.");
  }
  {
    Languages languages;
    Screen<RegisterPage> s(&server, [&](AuthScreenDeps& deps) { deps.localization = &languages.localization; });
    // A fresh address, since kEmail already has an account on this server.
    s.type("auth_email_input", "new@example.com");
    s.type("auth_password_input", kPassword);
    s.type("auth_confirm_password_input", kPassword);
    s.press("auth_primary_button");
    s.settleUntilIdle();
    EXPECT_EQ(s.label("auth_form_subtitle"), AppStringAccessors::authVerifyEmailSentMessage("new@example.com"));
    languages.localization.setLocale("de");
    s.settle();
    EXPECT_EQ(s.label("auth_form_subtitle"), "Ein 6-stelliger Bestätigungscode wurde an new@example.com gesendet.");
    languages.localization.setLocale("en");
    s.settle();
    EXPECT_EQ(s.label("auth_form_subtitle"), AppStringAccessors::authVerifyEmailSentMessage("new@example.com"));
  }
}

// The size the widget's text is drawn at, in pixels.
double fontPixels(Gtk::Widget& widget) {
  const Pango::FontDescription font = widget.get_style_context()->get_font(widget.get_state_flags());
  // Pango stores font sizes multiplied by PANGO_SCALE (1024), so 12288 means 12.
  const double size = static_cast<double>(font.get_size()) / PANGO_SCALE;
  // An absolute size is already in pixels. Any other is in points, converted here at 96 dots per
  // inch: 12 points become 12 * 96 / 72 = 16 pixels.
  return font.get_size_is_absolute() ? size : size * 96.0 / 72.0;
}

TEST(LoginPage, RebuildsKeepTheTitlesSizeAndDestroyWhatTheyReplace) {
  Languages languages;
  testing_support::ThemeScope compact(AppTheme{false, true, AppUiDensity::compact});
  int densitySteps = 0;
  Screen<LoginPage> s(nullptr, [&](AuthScreenDeps& deps) {
    deps.localization = &languages.localization;
    deps.cycleUiDensity = [&] { ++densitySteps; };
  });
  // The screen is built before the window has its size (as at start-up); the size comes after.
  ThemeController::instance().setWindowMetrics(WindowMetrics{800, 520, 1});
  s.settle();
  // Looks the title up each time, because the steps below replace it. A missing title measures 0,
  // which no comparison below accepts.
  auto titleSize = [&] {
    auto* title = s.widget("auth_form_title");
    return title ? fontPixels(*title) : 0.0;
  };
  const double first = titleSize();
  // Counts the destruction of the two widgets registered next, the first title and the first
  // header. Their successors are not registered, so the total must be 2 however many rebuilds
  // follow.
  int gone = 0;
  testing_support::countWhenGone(*s.widget("auth_form_title"), gone);
  testing_support::countWhenGone(*s.widget("auth_header"), gone);
  EXPECT_GT(first, fontPixels(*s.widget("auth_form_subtitle"))) << "the title stands out from its subtitle";
  // A refused submit (the holder's state), a language switch and back (the whole screen).
  s.type("auth_email_input", "not-an-address");
  s.press("auth_primary_button");
  s.settle();
  EXPECT_EQ(titleSize(), first) << "after the form was built again";
  languages.localization.setLocale("de");
  s.settle();
  EXPECT_EQ(titleSize(), first) << "after the screen was built again in German";
  languages.localization.setLocale("en");
  s.settle();
  EXPECT_EQ(titleSize(), first) << "and in English again";
  EXPECT_EQ(gone, 2) << "what a rebuild replaced is destroyed, not left following the theme";
  // The theme controller is shared by the whole program, so the forced window size has to be
  // withdrawn or later tests would be laid out for it.
  ThemeController::instance().setWindowMetrics(std::nullopt);
  s.settle();
}

// In the smallest window no text of the sign-in page is cut, in any language: a long link takes a
// second line rather than losing its action (Japanese: "… アカウントを作成").
TEST(LoginPage, EveryTextIsWholeInTheSmallestWindow) {
  Languages languages;
  Screen<LoginPage> s(nullptr, [&](AuthScreenDeps& deps) { deps.localization = &languages.localization; });
  ThemeController::instance().setWindowMetrics(WindowMetrics{800, 520, 1});
  // The metrics above tell the theme which size to scale for; the window itself still has to be
  // brought to that size for texts to be cut where they don't fit.
  s.stage->window.set_size_request(800, 520);
  s.stage->window.resize(800, 520);
  for (const char* language : {"en", "de", "es", "fr", "pt", "tr", "ja", "ko", "zh"}) {
    languages.localization.setLocale(language);
    s.settle();
    // The helper returns the texts that were cut, so a failure prints them along with the
    // language, and an empty string means none were.
    EXPECT_EQ(test::cutTexts(*s.page), "") << language;
  }
  ThemeController::instance().setWindowMetrics(std::nullopt);
  s.settle();
}

TEST(RegisterPage, BackFromTheCodeStepEndsTheSignUp) {
  StandInBackend server;
  server.requireEmailConfirmation = true;
  Screen<RegisterPage> s(&server);
  s.type("auth_email_input", kEmail);
  s.type("auth_password_input", kPassword);
  s.type("auth_confirm_password_input", kPassword);
  s.press("auth_primary_button");
  s.settleUntilIdle();
  ASSERT_TRUE(s.stack.cubit->state().awaitingSignupOtp);
  // Leaves a half-typed code behind, so going back is tried from a step already begun. It has to
  // end the wait for the code as well as ask for the login route.
  s.type("auth_otp_input", "1");
  s.press("auth_back_link");
  EXPECT_FALSE(s.stack.cubit->state().awaitingSignupOtp);
  EXPECT_EQ(s.visited, std::vector<std::string>{"/login"});
  s.settle();
  s.shot("register_page");
}

// ---- the first moments: typing before the page's own start-up work has run -------------------

// The entry's own input window (where a click on its text lands).
GdkWindow* textWindowOf(Gtk::Entry& entry) {
  GdkWindow* found = nullptr;
  // A GtkEntry is drawn in its parent's window and has a child window there for input. Other
  // widgets may have children in the same window, so the loop picks by owner. The entry must be
  // realized, or there is no window to ask.
  GList* children = gdk_window_get_children(entry.get_window()->gobj());
  for (GList* at = children; at; at = at->next) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(at->data), &owner);
    if (owner == entry.gobj()) found = GDK_WINDOW(at->data);
  }
  // The list belongs to the caller but the windows in it do not, so just the list is freed and the
  // returned window stays borrowed.
  g_list_free(children);
  return found;
}

// A click on the entry as the display delivers it, without running the main loop.
void clickNow(Gtk::Entry& entry) {
  GdkWindow* target = textWindowOf(entry);
  ASSERT_NE(target, nullptr) << "the entry has no input window";
  testing_support::deliverClick(target, 4, 4);
}

// Keys as the display delivers them to the window (which hands them to the focused control),
// without running the main loop.
void typeNow(Gtk::Window& window, const std::string& text) {
  for (const char c : text) {
    // Goes through the text byte by byte, so it suits ASCII only. A tab becomes the Tab key, which
    // moves the focus, and that is how one string can fill several fields.
    const guint keyval = c == '\t' ? GDK_KEY_Tab : gdk_unicode_to_keyval(static_cast<guint32>(c));
    testing_support::deliverKeyEvent(window, GDK_KEY_PRESS, keyval);
    testing_support::deliverKeyEvent(window, GDK_KEY_RELEASE, keyval);
  }
}

// The user clicks the e-mail field the moment the window shows and types at once, while the page's
// opening focus (an idle callback after its map) and a start-up language signal (which builds the
// frame again) have not run yet, as on a busy machine: everything typed stays where it was typed.
template <class Page>
void typeAtOnce(const std::vector<std::pair<std::string, std::string>>& fields) {
  Languages languages;
  StandInBackend server;
  AuthStack stack(&server);
  AuthScreenDeps deps;
  deps.localization = &languages.localization;
  deps.auth = std::shared_ptr<AuthCubit>(&stack.start(), [](AuthCubit*) {});
  // Finishes the stack's own start-up before the page exists, so what is still pending after the
  // page is shown is the page's work alone.
  kestrune::testing::DrainMainLoop();
  Page page(deps);
  Gtk::OffscreenWindow window;
  window.set_size_request(1080, 680);
  window.add(page);
  window.show_all();
  // Lays the window out directly. Waiting for the main loop to do it would also run the opening
  // focus this test needs to hold back.
  window.check_resize();
  // Finds the field anew on each call, since the language switch below rebuilds the frame and
  // replaces the entries.
  auto entry = [&](const std::string& name) -> Gtk::Entry& {
    auto* field = dynamic_cast<CustomTextField*>(findByName(page, name));
    if (!field) throw std::runtime_error("no input " + name);
    return field->entry();
  };
  // Nothing of the page's start-up has run: the loop has not turned since it was shown.
  clickNow(entry(fields[0].first));
  // is_focus() asks for the focus within the window, which an offscreen window can give;
  // has_focus() would also need the window itself to hold the keyboard.
  ASSERT_TRUE(entry(fields[0].first).is_focus()) << "the click did not reach the field";
  const std::string& first = fields[0].second;
  typeNow(window, first.substr(0, 4));
  languages.localization.setLocale("de");  // a start-up signal: the frame is built again
  kestrune::testing::DrainMainLoop();      // the page's late start-up work runs now
  std::string rest = first.substr(4);
  // Joins the remaining fields with tabs, giving "@example.com\tsecret-1" for the sign-in. The
  // fields must therefore be listed in the order Tab visits them, with none left out between.
  for (std::size_t i = 1; i < fields.size(); ++i) rest += "\t" + fields[i].second;
  // There is no second click: the keys go to whatever has the focus now, so the text lands
  // elsewhere if the rebuild or the late opening focus moved it.
  typeNow(window, rest);
  kestrune::testing::DrainMainLoop();
  for (const auto& [name, text] : fields) EXPECT_EQ(std::string(entry(name).get_text()), text) << name;
  // Takes the page out before the locals are destroyed, so the window is gone first and no longer
  // holds a page that lives on the stack.
  window.remove();
}

TEST(AuthPages, WhatIsTypedAtTheFirstMomentsStaysInTheFieldTheUserChose) {
  {
    SCOPED_TRACE("sign-in");
    typeAtOnce<LoginPage>({{"auth_email_input", "bar4@example.com"}, {"auth_password_input", "secret-1"}});
  }
  {
    SCOPED_TRACE("sign-up, from its second field");
    // Starts past the display name, so an opening focus that jumped to the first input would draw
    // the rest of the address away and the comparison would show it.
    typeAtOnce<RegisterPage>({{"auth_email_input", "bar4@example.com"},
                              {"auth_password_input", "secret-1"},
                              {"auth_confirm_password_input", "secret-1"}});
  }
}

}  // namespace
}  // namespace kestrune
