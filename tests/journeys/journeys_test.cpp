// Journeys through the shipped program: the release bundle started as a user starts it, in its
// composed window under a real window manager, driven only from outside — clicks and drags where
// the accessibility tree shows a control, screenshots, zbarimg, the store's files, phones on
// loopback. Each journey is one test; a failed one leaves a screenshot (the log names the file).
#include <arpa/inet.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "core/src/dsu/dsu_settings.h"
#include "core/src/dsu/dsu_packet_parser.h"
#include "core/src/pairing/pairing_crypto_codec.h"
#include "core/src/theme/app_colors.h"
#include "tests/journeys/journey_support.h"
#include "tests/support/child_processes.h"
#include "tests/support/dear_pictures.h"
#include "tests/support/network_namespace.h"
#include "tests/support/picture_bombs.h"

namespace kestrune::journeys {
namespace {

using Predicate = std::function<bool(const Node&)>;

Predicate named(const std::string& text) {
  return [text](const Node& n) { return n.name == text && n.box.width > 0 && n.box.height > 0; };
}
Predicate nameStartsWith(const std::string& text) {
  return [text](const Node& n) { return n.name.rfind(text, 0) == 0 && n.box.width > 0 && n.box.height > 0; };
}
Predicate contains(const std::string& text) {
  return [text](const Node& n) { return n.name.find(text) != std::string::npos && n.box.width > 0 && n.box.height > 0; };
}
Predicate described(const std::string& text) {
  return [text](const Node& n) { return n.description == text && n.box.width > 0 && n.box.height > 0; };
}

class Journey : public ::testing::Test {
 public:
  JourneyApp& app() { return *app_; }
  std::vector<Node> showing() { return AccessibilityTree::showing(app_->pid()); }
  std::optional<Node> focusedNow(int timeoutMs = 5000);
  std::optional<Node> tabFrom(const Node* last, bool backward = false);
  std::optional<std::vector<Node>> tabUntil(const Predicate& match, int most);
  std::vector<Node> tabRound(int most, bool backward = false);
  void walkEveryPlace(const std::string& language, const std::string& density, const std::string& part, bool names);
  void everyFocusInsideTheSmallestWindow(const std::string& density);
  void everySettingsControlDrawnWhole(const std::string& density, int width, int height);
  void signInListingBackgrounds(PictureServer& backend, const nlohmann::json& catalogue, const std::string& shotName);
  // The home of a program a helper started, kept until the program has gone (it logs there).
  std::vector<std::unique_ptr<Home>> homes_;
  void everyPageKeepsTheSmallestWindow(const std::string& language, const std::vector<std::string>& densities,
                                       bool quiet);
  std::optional<Node> find(const Predicate& match) {
    for (const Node& n : showing()) {
      if (match(n)) return n;
    }
    return std::nullopt;
  }
  // A toast shows (posted and not yet gone: the program logs both). A toast is a Tab stop over
  // whatever page or dialog shows while it does, and leaves by itself within 4.6 s of being posted,
  // giving the focus back to the control it came from when it had it.
  bool toastShows() {
    const std::string log = app_->output();
    const size_t posted = log.rfind(": toast ");
    const size_t gone = log.rfind(": toasts: the last one left");
    return posted != std::string::npos && (gone == std::string::npos || gone < posted);
  }
  // Polls the accessibility tree until something matching shows.
  std::optional<Node> waitFor(const Predicate& match, int timeoutMs = 30000) {
    std::optional<Node> found;
    waitUntil(
        [&] {
          found = find(match);
          return found.has_value();
        },
        timeoutMs);
    return found;
  }
  // The first node of `tree` matching each of `matches`, in the order asked for; nullopt when one
  // matches none.
  static std::optional<std::vector<Node>> firstOfEach(const std::vector<Node>& tree,
                                                      const std::vector<Predicate>& matches) {
    std::vector<Node> found;
    for (const Predicate& match : matches) {
      const auto it = std::find_if(tree.begin(), tree.end(), match);
      if (it == tree.end()) return std::nullopt;
      found.push_back(*it);
    }
    return found;
  }
  // Polls the accessibility tree until each of `matches` shows, all in one reading: the first node
  // of each, in the order asked for, or nullopt when not all of them show in time. One reading
  // can both tell that a page has come and find the control to press next.
  std::optional<std::vector<Node>> waitForEach(const std::vector<Predicate>& matches, int timeoutMs = 30000) {
    std::optional<std::vector<Node>> found;
    waitUntil(
        [&] {
          found = firstOfEach(showing(), matches);
          return found.has_value();
        },
        timeoutMs);
    return found;
  }
  // Polls until each of `matches` shows and has stayed in the same place for a second: the page
  // has done its layout (a banner or section that arrives late moves what lies below it). The
  // nodes in the order asked for, or nullopt when the page does not settle in time.
  std::optional<std::vector<Node>> waitSteady(const std::vector<Predicate>& matches, int timeoutMs = 30000) {
    std::optional<std::vector<Node>> last;
    std::optional<std::vector<Node>> settled;
    auto since = std::chrono::steady_clock::now();
    waitUntil(
        [&] {
          std::optional<std::vector<Node>> seen = firstOfEach(showing(), matches);
          if (!seen) return false;
          std::vector<Node> now = std::move(*seen);
          const bool same = last && std::equal(now.begin(), now.end(), last->begin(),
                                               [](const Node& a, const Node& b) { return a.box == b.box; });
          if (!same) {
            last = now;
            since = std::chrono::steady_clock::now();
            return false;
          }
          if (std::chrono::steady_clock::now() - since < std::chrono::seconds(1)) return false;
          settled = now;
          return true;
        },
        timeoutMs);
    return settled;
  }

 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string path = artifactsDir() + "/" + info->test_suite_name() + "." + info->name() + ".png";
    if (screenshot(path)) std::printf("[  JOURNEY ] screenshot of the failure: %s\n", path.c_str());
    if (app_) {
      if (app_->exited()) std::printf("[  JOURNEY ] the program had ended: %d\n", app_->waitForExit(0).value_or(-1000));
      std::string log = app_->output();
      if (log.size() > 6000) log = "…" + log.substr(log.size() - 6000);
      std::printf("[  JOURNEY ] the program's log (end):\n%s\n", log.c_str());
      std::printf("[  JOURNEY ] showing controls:\n");
      for (const Node& n : AccessibilityTree::showing(app_->pid())) {
        if (!n.name.empty() || !n.description.empty()) std::printf("  %s\n", ::testing::PrintToString(n).c_str());
      }
    }
    std::fflush(stdout);
  }

  // Eight phones name their avatars in their beacons, then join `joinGapMs` apart: every slot card
  // shows its phone's avatar within 10 s of the last join.
  void eightPhonesShowTheirAvatarsOnTheirCards(int joinGapMs);

  // Starts the program and waits until its window is on the screen.
  JourneyApp& start(const Home& home, std::vector<std::string> arguments = {},
                    std::vector<std::pair<std::string, std::string>> env = {}) {
    app_ = std::make_unique<JourneyApp>(home, std::move(arguments), std::move(env));
    EXPECT_FALSE(app_->window().empty()) << "the program shows no window";
    return *app_;
  }

  size_t count(const Predicate& match) {
    size_t n = 0;
    for (const Node& node : showing()) n += match(node) ? 1 : 0;
    return n;
  }
  // Why nothing at all of the program shows (it ended, or its reading is empty), as a failure.
  ::testing::AssertionResult nothingShows() {
    if (app_->exited()) {
      return ::testing::AssertionFailure() << "the program had ended (status " << app_->waitForExit(0).value_or(-1000)
                                           << "): nothing of it can be gone";
    }
    return ::testing::AssertionFailure() << "nothing of the program shows: nothing of it can be gone";
  }
  // Nothing matching shows, in a reading that shows something of the running program: a program
  // that ended (or whose window went) shows nothing, and so no check of something gone may pass on it.
  ::testing::AssertionResult absent(const Predicate& match, int timeoutMs = 10000) {
    std::vector<Node> now;
    // A reading that comes back empty while the program runs is read again.
    waitUntil(
        [&] {
          now = showing();
          return !now.empty() || app_->exited();
        },
        timeoutMs);
    if (now.empty() || app_->exited()) return nothingShows();
    const auto it = std::find_if(now.begin(), now.end(), match);
    if (it != now.end()) return ::testing::AssertionFailure() << "still showing: " << ::testing::PrintToString(*it);
    return ::testing::AssertionSuccess();
  }
  // Polls until nothing matching shows while the program still shows its window (see absent()).
  ::testing::AssertionResult waitGone(const Predicate& match, int timeoutMs = 15000) {
    ::testing::AssertionResult last = ::testing::AssertionFailure();
    waitUntil(
        [&] {
          last = absent(match, 0);
          return static_cast<bool>(last);
        },
        timeoutMs);
    return last;
  }
  // Clicks the middle of the first showing control that says `text`.
  ::testing::AssertionResult clickText(const std::string& text, int timeoutMs = 30000) {
    auto node = waitFor(named(text), timeoutMs);
    if (!node) return ::testing::AssertionFailure() << "nothing on the screen says \"" << text << "\"";
    click(node->box);
    return ::testing::AssertionSuccess();
  }
  // Clicks the middle of the one showing control that matches `match` (`what` names it), once
  // something matches; fails, naming each, when more than one does: a click aimed at a text that
  // two controls say (a dialog's Close and the title bar's) may land on either.
  ::testing::AssertionResult clickOnly(const Predicate& match, const std::string& what, int timeoutMs = 30000) {
    if (!waitFor(match, timeoutMs)) return ::testing::AssertionFailure() << "nothing on the screen is " << what;
    std::vector<Node> found;
    for (const Node& n : showing()) {
      if (match(n)) found.push_back(n);
    }
    if (found.size() != 1) {
      auto failure = ::testing::AssertionFailure() << found.size() << " controls on the screen are " << what << ":";
      for (const Node& n : found) failure << " " << ::testing::PrintToString(n);
      return failure;
    }
    click(found.front().box);
    return ::testing::AssertionSuccess();
  }
  // Clicks the middle of the first showing control that takes the focus and is named `text`, found
  // in one reading of the controls alone (about half the questions to the program of a whole
  // reading); a text no such control is named is looked for as clickText does.
  ::testing::AssertionResult clickControl(const std::string& text, int timeoutMs = 30000) {
    const Predicate match = named(text);
    for (const Node& n : AccessibilityTree::showing(app_->pid(), /*lean=*/true)) {
      if (n.focusable && match(n)) {
        click(n.box);
        return ::testing::AssertionSuccess();
      }
    }
    return clickText(text, timeoutMs);
  }
  // The window as it is on the screen now, as a PNG file.
  std::string windowShot(const std::string& name) {
    const std::string path = artifactsDir() + "/" + name + ".png";
    screenshot(path, app_->geometry());
    return path;
  }
  // The same, kept as a PNG file and returned as pixels to look at.
  ScreenImage windowImage(const std::string& name) {
    auto image = grabScreen(app_->geometry());
    if (!image) return {};
    writePng(*image, artifactsDir() + "/" + name + ".png");
    return *image;
  }

  std::unique_ptr<JourneyApp> app_;
};

// What the user sees of the room's pairing code: the code's box on the screen (the control that
// offers to enlarge it) cut out of a screenshot at native size, read by zbarimg. The text of the
// pairing URI, or nullopt when it does not read within the time.
std::optional<std::string> pairingCodeOnScreen(Journey& journey, const std::string& shotName,
                                               const std::string& language = "en") {
  const std::string tooltip = catalogueText(language, "desktop.clickQrToEnlarge");
  std::optional<std::string> text;
  waitUntil(
      [&] {
        auto code = journey.waitFor(described(tooltip), 2000);
        if (!code) return false;
        // The code's quiet zone lies inside its box; a little of the card around it does no harm.
        const Rect crop{code->box.x - 8, code->box.y - 8, code->box.width + 16, code->box.height + 16};
        const std::string path = artifactsDir() + "/" + shotName + ".png";
        if (!screenshot(path, crop)) return false;
        for (const std::string& t : readQrCodes(path)) {
          if (t.rfind(std::string(DsuPairingQrCodec::kUriPrefix), 0) == 0) text = t;
        }
        return text.has_value();
      },
      15000);
  return text;
}

// The command center's pairing code as a phone's camera reads it, opened: the room's session, or
// nullopt when the command center, its code or the code's session does not come.
std::optional<DsuPairingSession> sessionOnScreen(Journey& journey, const std::string& shotName) {
  if (!journey.waitFor(nameStartsWith("Player Slots"))) return std::nullopt;
  const auto uri = pairingCodeOnScreen(journey, shotName);
  return uri ? openPairingUri(*uri) : std::nullopt;
}

// A returning user's home who also paired phones before: nothing special, the store as a guest.
Home returningGuest() { return Home(/*firstStart=*/false); }

// The language the program saved in its preferences, or "".
std::string localeOf(const Home& home) {
  std::ifstream in(home.path() + "/config/io.kestrune.desktop/preferences.json");
  const auto json = nlohmann::json::parse(in, nullptr, false);
  return json.is_object() && json.contains("locale") && json["locale"].is_string() ? json["locale"].get<std::string>() : "";
}

// ---- 1: first start -------------------------------------------------------------------------------

// ---- choices: every group of options says which one is chosen ------------------------------------

// Every group of options (radio buttons) that shows has exactly one option a screen reader hears as
// chosen (CHECKED; a list's row is SELECTED too). A list of rows may have none where nothing is
// chosen yet (the second screen's windows before one is picked), unless `everyListChosen`.
// `fewest`: the groups the place is known to show, so that a place whose options lost their role
// fails too. Read until it holds or the common deadline passes: a choice made a moment ago is built
// anew on the program's next turn.
void expectAChosenOptionInEachGroup(Journey& journey, const std::string& where, size_t fewest = 0,
                                    bool everyListChosen = false) {
  std::vector<AccessibilityTree::ChoiceGroup> groups;
  std::vector<std::string> faults;
  auto look = [&] {
    groups = AccessibilityTree::choiceGroupsShowing(journey.app().pid());
    faults.clear();
    for (const auto& g : groups) {
      const long chosen = std::count(g.checked.begin(), g.checked.end(), true);
      bool listRowUnselected = false;
      for (size_t i = 0; i < g.options.size(); ++i) {
        if (g.list && g.checked[i] != g.selected[i]) listRowUnselected = true;
      }
      if ((chosen == 1 || (chosen == 0 && g.list && !everyListChosen)) && !listRowUnselected) continue;
      std::string options;
      for (size_t i = 0; i < g.options.size(); ++i) {
        options += "\n    " + std::string(g.checked[i] ? "CHECKED " : "") + (g.selected[i] ? "SELECTED " : "") +
                   ::testing::PrintToString(g.options[i]);
      }
      faults.push_back(std::to_string(chosen) + " of " + std::to_string(g.options.size()) +
                       " options chosen in a group:" + options);
    }
    return faults.empty() && groups.size() >= fewest;
  };
  if (waitUntil(look)) return;
  for (const std::string& fault : faults) ADD_FAILURE() << where << ": " << fault;
  EXPECT_GE(groups.size(), fewest) << where << ": fewer groups of options than the place shows";
}

// The open dialog is read by its title and is MODAL: a screen reader names it and knows the window
// behind takes no input.
void expectTheDialogNamedAndModal(Journey& journey, const std::string& where) {
  std::optional<Node> dialog;
  for (const Node& n : AccessibilityTree::controlsShowing(journey.app().pid())) {
    if (n.role == "dialog" && n.box.width > 0) dialog = n;
  }
  ASSERT_TRUE(dialog) << where << ": no dialog shows";
  EXPECT_FALSE(dialog->name.empty()) << where << ": the dialog has no name: " << *dialog;
  const std::vector<std::string> modal = AccessibilityTree::idsWith(journey.app().pid(), {ATSPI_STATE_MODAL});
  EXPECT_TRUE(std::find(modal.begin(), modal.end(), dialog->id) != modal.end())
      << where << ": the dialog is not MODAL: " << *dialog;
}

TEST_F(Journey, FirstStartWalksTheWizardThenAGuestReachesTheCommandCenter) {
  Home home(/*firstStart=*/true);
  start(home);
  ASSERT_FALSE(app().window().empty()) << "no window";
  ASSERT_TRUE(waitFor(named("Quick Setup"))) << "the wizard opens on a first start";
  ASSERT_TRUE(waitFor(named("Welcome to Kestrune")));
  // the languages and the colour theme, then the densities: each tells its chosen option
  expectAChosenOptionInEachGroup(*this, "the wizard's first step", 2, /*everyListChosen=*/true);
  ASSERT_TRUE(clickText("Continue"));
  ASSERT_TRUE(waitFor(named("Choose Display Scale"))) << "step 2";
  expectAChosenOptionInEachGroup(*this, "the wizard's second step", 1, /*everyListChosen=*/true);
  ASSERT_TRUE(clickText("Continue"));
  ASSERT_TRUE(waitFor(named("Connect Up to 8 Players Instantly"))) << "step 3";
  ASSERT_TRUE(clickText("Start Room"));
  ASSERT_TRUE(waitFor(named("Continue as Guest (Local Mode)"))) << "someone neither signed in nor a guest signs in";
  ASSERT_TRUE(clickText("Continue as Guest (Local Mode)"));
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots"))) << "the command center";
  EXPECT_TRUE(waitFor(named("Empty Slot")));
  EXPECT_TRUE(waitUntil([&] { return home.record("OnboardingCubit").value("hasCompletedOnboarding", false); }))
      << home.record("OnboardingCubit");
  EXPECT_TRUE(waitUntil([&] { return home.record("AuthCubit").value("isGuestMode", false); })) << home.record("AuthCubit");
}

// ---- 2 and 3: the QR code read from the screen, and a phone that scanned it ------------------------

TEST_F(Journey, ThePairingCodeReadsAtNativeSizeAndAPhonePairsWithIt) {
  Home home = returningGuest();
  start(home);
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
  const auto uri = pairingCodeOnScreen(*this, "pairing-code");
  ASSERT_TRUE(uri) << "zbarimg reads no pairing code where the dock draws it, at its native size";

  const auto session = openPairingUri(*uri);
  ASSERT_TRUE(session) << "the phone cannot open the scanned code";
  EXPECT_GT(session->p, 0);
  const size_t emptyBefore = count(named("Empty Slot"));
  Phone phone(0x1234ABCD);
  phone.pair(*session);
  phone.sendJson({{"t", "join"}, {"k", session->sec}, {"id", "DSU-1234ABCD"}, {"n", "Aria"}, {"m", "Pixel 9"}, {"seq", 1}},
                 session->p);
  EXPECT_TRUE(waitUntil([&] { return phone.gotPairAck(); })) << "the room acknowledges the hello";
  EXPECT_TRUE(waitFor(named("Aria"))) << "the phone shows in its card";
  EXPECT_TRUE(waitUntil([&] { return count(named("Empty Slot")) + 1 == emptyBefore; }));
}

// Each code on the screen pairs one phone (phones derive their DSU id from the code they scan):
// once Aria paired, the screen shows a fresh code, and Bryn, who scans that one on another
// machine, gets a card of her own while Aria plays on. A third phone that still holds Aria's code
// gets an answer (refused), and the desktop says to let it scan the new code.
TEST_F(Journey, TheCodeOnTheScreenPairsTheNextPhoneWhileTheFirstPlaysOn) {
  Home home = returningGuest();
  start(home);
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
  const auto firstUri = pairingCodeOnScreen(*this, "pairing-code-first");
  ASSERT_TRUE(firstUri) << "no pairing code on the screen";
  const auto first = openPairingUri(*firstUri);
  ASSERT_TRUE(first);
  const auto scanning = [](const DsuPairingSession& code, const char* from) {
    return std::make_unique<Phone>(PairingCryptoCodec::deriveSessionSenderId(code.sec), from);
  };
  const auto join = [](Phone& phone, const DsuPairingSession& code, const char* name) {
    phone.pair(code);
    char device[16];
    std::snprintf(device, sizeof(device), "DSU-%08X", PairingCryptoCodec::deriveSessionSenderId(code.sec));
    phone.sendJson({{"t", "join"}, {"k", code.sec}, {"id", device}, {"n", name}, {"seq", 1}}, code.p);
  };
  auto aria = scanning(*first, "127.0.0.1");
  join(*aria, *first, "Aria");
  ASSERT_TRUE(waitFor(named("Aria"))) << "Aria never shows in a card";

  std::optional<std::string> nextUri;
  ASSERT_TRUE(waitUntil(
      [&] {
        nextUri = pairingCodeOnScreen(*this, "pairing-code-next");
        return nextUri && *nextUri != *firstUri;
      },
      30000))
      << "the screen still shows the code Aria paired from";
  const auto next = openPairingUri(*nextUri);
  ASSERT_TRUE(next);
  auto bryn = scanning(*next, "127.0.0.2");
  join(*bryn, *next, "Bryn");
  EXPECT_TRUE(waitUntil([&] { return bryn->gotPairAck(); })) << "Bryn, scanning the screen, gets no answer";
  EXPECT_TRUE(waitFor(named("Bryn"))) << "Bryn gets no card of her own";
  EXPECT_TRUE(waitFor(named("Aria"))) << "Aria no longer plays";

  auto late = scanning(*first, "127.0.0.3");
  late->pair(*first);
  EXPECT_TRUE(waitUntil([&] { return late->gotPairAck(); })) << "the phone on the spent code gets no answer";
  EXPECT_TRUE(app().waitForOutput("toast " + catalogueText("en", "desktop.spentCodeTitle") + ": "))
      << "the desktop does not say what to do with the phone on the spent code";
  EXPECT_TRUE(waitFor(named("Aria"))) << "Aria lost her card to the phone on her code";
  EXPECT_TRUE(waitFor(named("Bryn")));
}

// Two phones that scanned the room's code on the screen and joined as "Aria" and "Bryn".
struct PairedPhones {
  std::unique_ptr<Phone> aria, bryn;
  DsuPairingSession session;
};

::testing::AssertionResult pairTwoPhones(Journey& journey, PairedPhones& phones) {
  auto uri = pairingCodeOnScreen(journey, "pairing-code");
  if (!uri) return ::testing::AssertionFailure() << "no pairing code on the screen";
  auto session = openPairingUri(*uri);
  if (!session) return ::testing::AssertionFailure() << "the code does not open";
  phones.session = *session;
  int seq = 1;
  for (auto [phone, id, name] : {std::tuple{&phones.aria, 0xA0A0A0A1u, "Aria"}, std::tuple{&phones.bryn, 0xB0B0B0B2u, "Bryn"}}) {
    *phone = std::make_unique<Phone>(id);
    (*phone)->pair(*session);
    char device[16];
    std::snprintf(device, sizeof(device), "DSU-%08X", id);
    (*phone)->sendJson({{"t", "join"}, {"k", session->sec}, {"id", device}, {"n", name}, {"seq", seq++}}, session->p);
    if (!journey.waitFor(named(name))) return ::testing::AssertionFailure() << name << " never shows in a card";
  }
  return ::testing::AssertionSuccess();
}

// The two phones paired, and then their joins' toasts gone: they stand over dialogs (left of the
// pairing code, over the presets) and are Tab stops while they show, so a user waits for them.
::testing::AssertionResult pairTwoPhonesAndLetTheirToastsGo(Journey& journey, PairedPhones& phones) {
  const std::size_t beforeJoins = journey.app().output().size();
  if (auto paired = pairTwoPhones(journey, phones); !paired) return paired;
  if (!waitUntil([&] { return journey.app().output().find("toasts: the last one left", beforeJoins) != std::string::npos; },
                 30000)) {
    return ::testing::AssertionFailure() << "the join toasts stay";
  }
  return ::testing::AssertionSuccess();
}

// ---- 4: the slot dialog pushes a preset --------------------------------------------------------------

TEST_F(Journey, TheSlotDialogPushesAPresetToThePhone) {
  Home home = returningGuest();
  start(home);
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
  PairedPhones phones;
  ASSERT_TRUE(pairTwoPhonesAndLetTheirToastsGo(*this, phones));
  ASSERT_TRUE(clickText("Aria"));
  ASSERT_TRUE(waitFor(named("Phone Controller Layout"))) << "the slot dialog opens";
  // The dialog lays itself out as its rows arrive: a user clicks the preset where it rests.
  const auto preset = waitSteady({named("Racing Wheel")});
  ASSERT_TRUE(preset) << "the dialog's presets show and settle";
  click((*preset)[0].box);
  EXPECT_TRUE(waitUntil([&] {
    for (const auto& push : phones.aria->receivedJson("layout_push")) {
      if (push.value("l", "") == "racingWheel") return true;
    }
    return false;
  })) << "the phone receives the preset";
  EXPECT_TRUE(phones.bryn->receivedJson("layout_push").empty() ||
              phones.bryn->receivedJson("layout_push").back().value("l", "") != "racingWheel")
      << "only the dialog's player gets it";
}

// ---- 5: card onto card swaps the players ----------------------------------------------------------------

TEST_F(Journey, DraggingACardOntoAnotherSwapsThePlayers) {
  Home home = returningGuest();
  start(home);
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
  PairedPhones phones;
  ASSERT_TRUE(pairTwoPhones(*this, phones));
  // The cards grow their detail lines as the phones' first frames arrive: drag what has settled,
  // and compare the places after the drop with the settled ones.
  const auto cards = waitSteady({named("Aria"), named("Bryn")});
  ASSERT_TRUE(cards) << "both cards show and settle";
  const Node aria = (*cards)[0];
  const Node bryn = (*cards)[1];
  EXPECT_TRUE(drag(aria.box.centerX(), aria.box.centerY(), bryn.box.centerX(), bryn.box.centerY()))
      << "the dragged card follows the pointer";
  EXPECT_TRUE(waitUntil([&] {
    auto a = find(named("Aria"));
    auto b = find(named("Bryn"));
    // A card's name sits a few pixels lower until the card's detail lines arrive (the phone's
    // first report), so a name is in the other card when it starts where that card's name did,
    // in the same row.
    const auto inPlaceOf = [](const Node& now, const Node& before) {
      return now.box.x == before.box.x && std::abs(now.box.y - before.box.y) < before.box.height;
    };
    return a && b && inPlaceOf(*a, bryn) && inPlaceOf(*b, aria);
  })) << "the two names trade places (Aria was at " << ::testing::PrintToString(aria) << ", Bryn at "
      << ::testing::PrintToString(bryn) << ")";
  EXPECT_TRUE(waitUntil([&] {
    auto joined = phones.aria->receivedJson("joined");
    return !joined.empty() && joined.back().value("p", 0) == 2;
  })) << "Aria's phone is told it is player 2 now";
}

// ---- 6: the quick deck library onto a tile -----------------------------------------------------------------

TEST_F(Journey, DroppingALibraryActionOnATileAssignsIt) {
  Home home = returningGuest();
  start(home, {"--location", "/stream-deck"});
  ASSERT_FALSE(app().window().empty());
  // The library names its actions in full ("Next Track"); a tile shows the short label of its
  // action ("Discord Mic" on a tile out of the box, "Next" once it holds the next track).
  // The page lays itself out again when the permission check answers (its banner moves the deck
  // down): a user drags what the settled page shows.
  const auto steady = waitSteady({named(catalogueText("en", "quickDeck.titleMediaNextTrack")),
                                  named(catalogueText("en", "quickDeck.shortDiscordMicMute"))});
  ASSERT_TRUE(steady) << "the library's actions and a 1×1 tile of the deck show and settle";
  const Node row = (*steady)[0];
  const Node tile = (*steady)[1];
  const std::string next = catalogueText("en", "quickDeck.shortMediaNextTrack");
  ASSERT_TRUE(absent(named(next))) << "no tile holds the next track yet";
  EXPECT_TRUE(drag(row.box.centerX(), row.box.centerY(), tile.box.centerX(), tile.box.centerY()))
      << "the dragged action follows the pointer";
  EXPECT_TRUE(waitFor([&](const Node& n) { return n.name == next && tile.box.contains(n.box.centerX(), n.box.centerY()); }, 10000))
      << "the tile takes the dropped action";
}

// ---- 7: the title bar's chips ----------------------------------------------------------------------------------

TEST_F(Journey, EveryTitleBarChipDoesItsJobOnEachClickAndTheWindowStays) {
  const std::string language = "English";
  {
    SCOPED_TRACE("the wizard's chips");
    Home home(/*firstStart=*/true);
    start(home);
    ASSERT_FALSE(app().window().empty());
    ASSERT_TRUE(waitFor(named("Quick Setup")));
    const Rect where = app().geometry();
    // Each click must do its job, and a window that follows the pointer after it shows when the
    // pointer moves on with no button held.
    auto clickChip = [&](const std::string& from, const std::string& to) {
      auto chip = waitFor(named(from));
      ASSERT_TRUE(chip) << from;
      click(chip->box);
      EXPECT_TRUE(waitFor(named(to))) << from << " → " << to;
      pointerTo(chip->box.x - 160, chip->box.y + 140);
      EXPECT_FALSE(waitUntil([&] { return app().geometry() != where; }, 1000)) << "the window moved after " << from;
    };
    // Named as the sign-in page's chip names them.
    clickChip(catalogueText("en", "desktop.densityCompact"), catalogueText("en", "desktop.densityComfort"));
    clickChip(catalogueText("en", "desktop.densityComfort"), catalogueText("en", "desktop.densityHandheld"));
    EXPECT_TRUE(waitUntil([&] { return home.record("WindowCubit").value("uiDensity", "") == "handheld"; }))
        << home.record("WindowCubit");
    // After the density chips, the language chip opens the list of languages; Cancel closes it
    // and a row of it switches. The first step lists the languages too, under the list's dim
    // layer and with a heading of the same name as the list's title: the list is known by its
    // Cancel button, and a row is clicked in the list, not in the step beneath it.
    const Rect bar{where.x, where.y, where.width, 48};
    auto inBar = [&](const std::string& text) {
      return [&bar, text](const Node& n) { return named(text)(n) && bar.contains(n.box.centerX(), n.box.centerY()); };
    };
    auto openList = [&](const std::string& chipText, const std::string& chipLocale) -> std::optional<Node> {
      auto chip = waitFor(inBar(chipText));
      EXPECT_TRUE(chip) << chipText;
      if (!chip) return std::nullopt;
      click(chip->box);
      auto cancel = waitFor(named(catalogueText(chipLocale, "common.cancel")));
      EXPECT_TRUE(cancel) << "the chip " << chipText << " opens the list";
      return cancel;
    };
    // The window's layers come in the tree after the page they cover: the list's row is the last.
    auto inList = [&](const std::string& text) {
      std::optional<Node> row;
      for (const Node& n : showing()) {
        if (named(text)(n)) row = n;
      }
      return row;
    };
    {
      auto cancel = openList(languageChipText("en"), "en");
      ASSERT_TRUE(cancel);
      click(cancel->box);
      EXPECT_TRUE(waitGone(named(cancel->name))) << "Cancel closes the list";
      EXPECT_EQ(localeOf(home), "");
    }
    auto pickLanguage = [&](const std::string& chipLocale, const std::string& to, const std::string& toLocale) {
      const std::string chipText = languageChipText(chipLocale);
      auto cancel = openList(chipText, chipLocale);
      ASSERT_TRUE(cancel);
      auto row = inList(to);
      ASSERT_TRUE(row) << to << " is not in the list";
      click(row->box);
      EXPECT_TRUE(waitGone(named(cancel->name))) << "the list closes after " << to;
      EXPECT_TRUE(waitFor(inBar(languageChipText(toLocale)))) << chipText << " → " << to;
      pointerTo(row->box.x - 160, row->box.y + 140);
      EXPECT_FALSE(waitUntil([&] { return app().geometry() != where; }, 1000)) << "the window moved after " << to;
    };
    pickLanguage("en", "Deutsch", "de");
    EXPECT_TRUE(waitUntil([&] { return localeOf(home) == "de"; }));
    pickLanguage("de", "Español", "es");
    EXPECT_TRUE(waitUntil([&] { return localeOf(home) == "es"; }));
    auto skip = waitFor(named(catalogueText("es", "desktopOnboarding.skipBtn")));
    ASSERT_TRUE(skip);
    click(skip->box);
    EXPECT_TRUE(waitUntil([&] { return home.record("OnboardingCubit").value("hasCompletedOnboarding", false); }))
        << "Skip ends the wizard";
    EXPECT_EQ(app().geometry(), where);
  }
  app_.reset();
  {
    SCOPED_TRACE("the console shell's chips");
    Home home = returningGuest();
    start(home);
    ASSERT_FALSE(app().window().empty());
    ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
    const Rect where = app().geometry();
    const Predicate dialogsClose = dialogsFootClose(where);
    const std::string close = catalogueText("en", "common.close");
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ASSERT_TRUE(clickText("2nd Screen"));
      EXPECT_TRUE(waitFor(named("Second Screen"))) << "the second-screen dialog opens";
      pointerTo(where.x + 40, where.y + where.height - 40);
      EXPECT_FALSE(waitUntil([&] { return app().geometry() != where; }, 1000)) << "the window moved";
      ASSERT_TRUE(clickOnly(dialogsClose, "the dialog's " + close + " button along its foot"));
      ASSERT_TRUE(waitGone(named("Second Screen")));
    }
    {
      // A press outside the dialog over the title bar's Close closes the dialog on its dim layer;
      // the button let go once the layer is gone is no click on Close (it ended the program).
      SCOPED_TRACE("a click outside the dialog over the title bar's Close");
      const Rect bar = titleBarOf(where);
      auto barClose = waitFor([&](const Node& n) {
        return named(close)(n) && n.role == "push button" && bar.contains(n.box.centerX(), n.box.centerY());
      });
      ASSERT_TRUE(barClose) << "the title bar's " << close;
      ASSERT_TRUE(clickText("2nd Screen"));
      ASSERT_TRUE(waitFor(named("Second Screen"))) << "the second-screen dialog opens";
      pointerTo(barClose->box.centerX(), barClose->box.centerY());
      runTool({"xdotool", "mousedown", "1"});
      const bool closed = waitGone(named("Second Screen"));
      runTool({"xdotool", "mouseup", "1"});
      ASSERT_TRUE(closed) << "a press on the dim layer closes the dialog";
      ASSERT_TRUE(waitFor(nameStartsWith("Player Slots"))) << "the program lives on";
    }
    // The settings open on their network section, whose heading names it.
    const std::string output = catalogueText("en", "desktop.catNetwork");
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      auto chip = waitFor(nameStartsWith("DSU :"));
      ASSERT_TRUE(chip) << "the output chip";
      click(chip->box);
      EXPECT_TRUE(waitFor(named(output))) << "the output chip opens the network settings";
      pointerTo(where.x + 40, where.y + where.height - 40);
      EXPECT_FALSE(waitUntil([&] { return app().geometry() != where; }, 1000)) << "the window moved";
    }
  }
}

// ---- 8: a guest reaches sign-in ---------------------------------------------------------------------------------

TEST_F(Journey, AGuestReachesSignIn) {
  Home home = returningGuest();
  start(home, {"--location", "/settings"});
  ASSERT_FALSE(app().window().empty());
  ASSERT_TRUE(clickText("Sign In / Create Account"));
  EXPECT_TRUE(waitFor(named("Continue as Guest (Local Mode)"))) << "the sign-in page";
  EXPECT_TRUE(waitFor(named("Sign In")));
  // This build has no account service: the page says so before anything is typed.
  EXPECT_TRUE(waitFor(named(catalogueText("en", "auth.accountsUnavailableTitle"))));
  EXPECT_TRUE(find(named(catalogueText("en", "auth.accountsNotSetUpError"))));
  windowShot("sign-in-without-accounts");
  EXPECT_TRUE(waitUntil([&] { return !home.record("AuthCubit").value("isGuestMode", true); })) << home.record("AuthCubit");
}

// ---- keyboard: Tab through forms and dialogs ---------------------------------------------------------

// What a control that takes the keyboard is to assistive technologies. A container (a filler, a
// panel) that holds the focus is the fault: what is typed then goes nowhere.
bool isRealControl(const Node& n) {
  static const std::set<std::string> roles = {"push button", "toggle button", "check box", "radio button", "text",
                                              "password text", "entry", "slider", "spin button", "combo box",
                                              "link", "list item", "menu item", "page tab", "canvas", "switch"};
  return roles.count(n.role) > 0;
}

// The control that has the keyboard focus and shows, once one does (the focus moves on the
// program's own turn after a key). Asked of the focused control alone, not read from the whole tree.
std::optional<Node> Journey::focusedNow(int timeoutMs) {
  std::optional<Node> focused;
  waitUntil(
      [&] {
        focused = AccessibilityTree::focused(app_->pid());
        return focused.has_value();
      },
      timeoutMs);
  return focused;
}

// Presses Tab (Shift+Tab `backward`) and waits for the focus to move: the newly focused node (once
// it is another than `last`, the stop before, or with no `last` than what had the focus before the
// key: read at once, the tree may still tell the focus the key has not moved yet), or what has the
// focus after 3 s, or nullopt when nothing has it.
std::optional<Node> Journey::tabFrom(const Node* last, bool backward) {
  const std::optional<Node> before = last ? std::optional<Node>(*last) : AccessibilityTree::focused(app_->pid());
  pressKeys(backward ? "shift+Tab" : "Tab");
  std::optional<Node> now;
  waitUntil(
      [&] {
        now = focusedNow(2000);
        return now && (!before || !(now->box == before->box && now->role == before->role));
      },
      3000);
  return now;
}

// Presses Tab until `match` has the focus; every control on the way must be a real control. The
// stops in order, or nullopt (with a failure) when the focus lands on something else or never
// reaches `match` within `most` presses.
std::optional<std::vector<Node>> Journey::tabUntil(const Predicate& match, int most) {
  std::vector<Node> stops;
  for (int i = 0; i < most; ++i) {
    const std::optional<Node> now = tabFrom(stops.empty() ? nullptr : &stops.back());
    if (!now) {
      ADD_FAILURE() << "nothing has the focus after Tab " << i + 1;
      return std::nullopt;
    }
    if (!isRealControl(*now)) {
      ADD_FAILURE() << "Tab " << i + 1 << " put the focus on " << *now;
      return std::nullopt;
    }
    stops.push_back(*now);
    if (match(*now)) return stops;
  }
  ADD_FAILURE() << "Tab did not reach the control within " << most << " presses";
  return std::nullopt;
}

// A sign-in typed from the keyboard alone: Tab to the e-mail field, the address, Tab, the
// password, Enter. The password reaches the account service (a stand-in on loopback that refuses
// it): nothing typed was lost to a control without input. The focused controls on the way all are
// real controls, and the ring shows around the focused one.
TEST_F(Journey, ASignInTypedWithTabAloneReachesTheAccountService) {
  PictureServer backend;  // answers every account request "not found"
  Home home(/*firstStart=*/true);
  home.writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
  start(home, {}, {{"KESTRUNE_BACKEND_URL", backend.url("")}, {"KESTRUNE_BACKEND_KEY", "journey-public-key"}});
  ASSERT_TRUE(waitFor(named(catalogueText("en", "auth.welcomeBack")))) << "the sign-in page";
  EXPECT_TRUE(absent(named(catalogueText("en", "auth.accountsUnavailableTitle")))) << "this build has accounts";
  const std::string emailHint = catalogueText("en", "auth.emailHint");
  auto stops = tabUntil([&](const Node& n) { return n.description == emailHint; }, 30);
  ASSERT_TRUE(stops) << "Tab does not reach the e-mail field";
  EXPECT_EQ(stops->back().role, "text");
  runTool({"xdotool", "type", "--delay", "30", "max@example.com"});
  pressKeys("Tab");
  ASSERT_TRUE(waitUntil([&] {
    auto now = focusedNow(1000);
    return now && now->role == "password text";
  })) << "Tab from the e-mail field: " << ::testing::PrintToString(focusedNow(1000));
  runTool({"xdotool", "type", "--delay", "30", "secret-typed-1"});
  windowShot("sign-in-typed-by-keyboard");
  pressKeys("Return");
  const std::string token = "/auth/v1/token?grant_type=password";
  ASSERT_TRUE(waitUntil([&] { return backend.requests(token) > 0; })) << "Enter sent no sign-in";
  const auto sent = nlohmann::json::parse(backend.lastBody(token), nullptr, false);
  EXPECT_EQ(sent.value("email", ""), "max@example.com");
  EXPECT_EQ(sent.value("password", ""), "secret-typed-1") << "the password typed after Tab was lost";
  EXPECT_TRUE(waitFor(named(catalogueText("en", "auth.signInErrorTitle")))) << "the refusal is shown";

  // The answer puts the focus back on the input to put right, the password. Its eye is no Tab stop
  // (Tab goes on to the next control of the form); Alt+F8 in the field shows what was typed.
  std::optional<Node> back;
  EXPECT_TRUE(waitUntil([&] {
    back = focusedNow(1000);
    return back && back->role == "password text";
  })) << "after the answer the focus is on " << ::testing::PrintToString(back);
  pressKeys("alt+F8");
  EXPECT_TRUE(waitUntil([&] {
    back = focusedNow(1000);
    return back && back->role == "text";
  })) << "Alt+F8 did not show the password: " << ::testing::PrintToString(back);
  windowShot("sign-in-password-shown-by-keyboard");
  const std::string showPassword = catalogueText("en", "common.showPassword");
  const std::string hidePassword = catalogueText("en", "common.hidePassword");
  pressKeys("Tab");
  std::optional<Node> next;
  EXPECT_TRUE(waitUntil([&] {
    next = focusedNow(1000);
    return next && next->role != "text";
  })) << "Tab from the password: " << ::testing::PrintToString(next);
  EXPECT_TRUE(next && next->name != showPassword && next->name != hidePassword) << "the eye is a Tab stop: " << *next;

  // On along the form to its button (the button around its label), which shows the ring.
  auto label = waitFor(named(catalogueText("en", "auth.signInButton")));
  ASSERT_TRUE(label);
  stops = tabUntil([&](const Node& n) { return n.box.contains(label->box.centerX(), label->box.centerY()); }, 20);
  ASSERT_TRUE(stops) << "Tab does not reach the Sign In button";
  EXPECT_EQ(stops->back().role, "push button");
  const Rect button = stops->back().box;
  const uint32_t ring = AppColors::dark().cyan.value & 0xFFFFFF;
  auto ringAround = [&] {
    const auto image = grabScreen(Rect{button.x - 6, button.y - 6, button.width + 12, button.height + 12});
    return image ? countColour(*image, ring) : 0;
  };
  EXPECT_TRUE(waitUntil([&] { return ringAround() > 100; })) << "no focus ring around the focused button";
  windowShot("sign-in-focus-ring-dark");
  pressKeys("Tab");
  EXPECT_TRUE(waitUntil([&] { return ringAround() == 0; })) << "the ring stays where the focus left";
}

// ---- keyboard: pages and dialogs open focused, choices keep the focus ------------------------------------

void typeText(const std::string& text) { runTool({"xdotool", "type", "--delay", "30", text}); }

// A fresh start's sign-in page takes what is typed at once: the address, Tab, the password and Enter
// reach the account service with no click or Tab to find the field first (the window used to put
// the focus on the title bar's language chip, and the address went nowhere). The sign-up page it
// links to opens the same way, and "type, Tab, type, Tab, type, Tab, type, Enter" asks for the
// account: the password's eye is no stop between the two password fields, so the confirmation
// lands in its own field rather than in the eye (where Enter showed the password).
TEST_F(Journey, TheSignInAndSignUpPagesOpenFocusedAndTakeWhatIsTypedAtOnce) {
  PictureServer backend;  // answers every account request "not found"
  Home home(/*firstStart=*/true);
  home.writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
  start(home, {}, {{"KESTRUNE_BACKEND_URL", backend.url("")}, {"KESTRUNE_BACKEND_KEY", "journey-public-key"}});
  ASSERT_TRUE(waitFor(named(catalogueText("en", "auth.welcomeBack")))) << "the sign-in page";
  typeText("max@example.com");
  pressKeys("Tab");
  typeText("secret-typed-1");
  pressKeys("Return");
  const std::string token = "/auth/v1/token?grant_type=password";
  ASSERT_TRUE(waitUntil([&] { return backend.requests(token) > 0; }))
      << "what was typed at once sent no sign-in; the focus is on " << ::testing::PrintToString(focusedNow(1000));
  auto sent = nlohmann::json::parse(backend.lastBody(token), nullptr, false);
  EXPECT_EQ(sent.value("email", ""), "max@example.com") << "the address typed at once was lost";
  EXPECT_EQ(sent.value("password", ""), "secret-typed-1");
  ASSERT_TRUE(waitFor(named(catalogueText("en", "auth.signInErrorTitle")))) << "the refusal is shown";

  ASSERT_TRUE(clickText(catalogueText("en", "auth.noAccountCreateLink")));
  ASSERT_TRUE(waitFor(named(catalogueText("en", "auth.registerSubtitle")))) << "the sign-up page";
  typeText("Max");
  pressKeys("Tab");
  typeText("max@example.com");
  pressKeys("Tab");
  typeText("secret-typed-2");
  pressKeys("Tab");
  typeText("secret-typed-2");
  windowShot("sign-up-typed-at-once");
  pressKeys("Return");
  const std::string signup = "/auth/v1/signup";
  ASSERT_TRUE(waitUntil([&] { return backend.requests(signup) > 0; }))
      << "Enter asked for no account; the focus is on " << ::testing::PrintToString(focusedNow(1000));
  sent = nlohmann::json::parse(backend.lastBody(signup), nullptr, false);
  EXPECT_EQ(sent.value("email", ""), "max@example.com");
  EXPECT_EQ(sent.value("password", ""), "secret-typed-2");
  EXPECT_NE(backend.lastBody(signup).find("Max"), std::string::npos) << "the name typed at once was lost";
}

// The stand-in account service of the sign-out journeys: the sign-in (and, unless the journey
// refuses it, the sign-out) succeed; any other request is "not found".
const char* const kPasswordSignIn = "/auth/v1/token?grant_type=password";

void answerSignInAndSignOut(PictureServer& backend) {
  const nlohmann::json session = {{"access_token", "journey-access"},
                                  {"token_type", "bearer"},
                                  {"expires_in", 3600},
                                  {"refresh_token", "journey-refresh"},
                                  {"user", {{"id", "journey-user"}, {"email", "max@example.com"}, {"user_metadata", nlohmann::json::object()}}}};
  const std::string sessionText = session.dump();
  backend.add(kPasswordSignIn, "application/json", std::vector<uint8_t>(sessionText.begin(), sessionText.end()));
  backend.addPrefix("/auth/v1/logout", "application/json", {'{', '}'});
}

// This session has no login keyring: keeping the session (and its sign-out) in the keyring makes
// the desktop ask for a password for a new one. The user declines each time; the program then
// keeps the session in its private file.
void declineKeyringPrompt() {
  const auto prompt = [] { return !runTool({"xdotool", "search", "--onlyvisible", "--class", "gcr-prompter"}).empty(); };
  if (!waitUntil(prompt, 10000)) return;
  pressKeys("Escape");
  EXPECT_TRUE(waitUntil([&] { return !prompt(); })) << "the keyring's prompt stays";
}

// After Sign Out the sign-in page opens focused as it does at start: a user signs in, signs out
// from the settings and types the next sign-in at once, and it reaches the account service whole.
// The command center the sign-in leads to opens focused too (it opened with nothing focused).
TEST_F(Journey, AfterSignOutTheSignInPageTakesWhatIsTypedAtOnce) {
  PictureServer backend;
  answerSignInAndSignOut(backend);
  const std::string token = kPasswordSignIn;
  Home home(/*firstStart=*/true);
  home.writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
  start(home, {}, {{"KESTRUNE_BACKEND_URL", backend.url("")}, {"KESTRUNE_BACKEND_KEY", "journey-public-key"}});
  const std::string welcomeBack = catalogueText("en", "auth.welcomeBack");
  ASSERT_TRUE(waitFor(named(welcomeBack))) << "the sign-in page";
  typeText("max@example.com");
  pressKeys("Tab");
  typeText("secret-typed-1");
  pressKeys("Return");
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots"), 30000)) << "the sign-in leads to the command center";
  declineKeyringPrompt();
  // The command center opens focused, as it does at start: the keyboard goes on in it at once.
  const auto homeFocus = focusedNow(10000);
  EXPECT_TRUE(homeFocus && isRealControl(*homeFocus))
      << "after the sign-in the focus is on " << ::testing::PrintToString(homeFocus);

  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabSettings"))) << "the rail's Settings";
  const auto signOut = waitFor(named(catalogueText("en", "settings.profileSignOutButton")), 20000);
  ASSERT_TRUE(signOut) << "the settings' Sign Out";
  click(signOut->box);
  ASSERT_TRUE(waitFor(named(welcomeBack), 20000)) << "Sign Out leads to the sign-in page";
  declineKeyringPrompt();
  // The first empty field has the focus: the e-mail field, or the password when the address stays.
  std::optional<Node> focus;
  ASSERT_TRUE(waitUntil([&] {
    focus = focusedNow(1000);
    return focus && (focus->role == "text" || focus->role == "password text");
  })) << "after Sign Out the focus is on " << ::testing::PrintToString(focus);
  if (focus->role == "text") {
    typeText("max@example.com");
    pressKeys("Tab");
  }
  typeText("secret-typed-2");
  windowShot("sign-in-after-sign-out-typed-at-once");
  pressKeys("Return");
  ASSERT_TRUE(waitUntil([&] { return backend.requests(token) >= 2; }))
      << "what was typed after Sign Out sent no sign-in; the focus is on " << ::testing::PrintToString(focusedNow(1000));
  const auto sent = nlohmann::json::parse(backend.lastBody(token), nullptr, false);
  EXPECT_EQ(sent.value("email", ""), "max@example.com");
  EXPECT_EQ(sent.value("password", ""), "secret-typed-2") << "the password typed at once was lost";
}

// A sign-out the account service does not take (it answers 503): the sign-in page the user lands on
// says so, where a screen reader reads it, for as long as it is refused; once the service takes it,
// the page says that it reached the account.
TEST_F(Journey, ARefusedSignOutIsToldOnTheSignInPageUntilItReachesTheAccount) {
  PictureServer backend;
  answerSignInAndSignOut(backend);
  backend.answerStatus("/auth/v1/logout", 503);
  Home home(/*firstStart=*/true);
  home.writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
  start(home, {}, {{"KESTRUNE_BACKEND_URL", backend.url("")}, {"KESTRUNE_BACKEND_KEY", "journey-public-key"}});
  const std::string welcomeBack = catalogueText("en", "auth.welcomeBack");
  ASSERT_TRUE(waitFor(named(welcomeBack))) << "the sign-in page";
  typeText("max@example.com");
  pressKeys("Tab");
  typeText("secret-typed-1");
  pressKeys("Return");
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots"), 30000)) << "the sign-in leads to the command center";
  declineKeyringPrompt();

  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabSettings"))) << "the rail's Settings";
  const auto signOut = waitFor(named(catalogueText("en", "settings.profileSignOutButton")), 20000);
  ASSERT_TRUE(signOut) << "the settings' Sign Out";
  click(signOut->box);
  ASSERT_TRUE(waitFor(named(welcomeBack), 20000)) << "Sign Out leads to the sign-in page";
  declineKeyringPrompt();
  const std::string owed = catalogueText("en", "auth.signOutUnconfirmedMessage");
  ASSERT_TRUE(waitFor(named(owed), 20000)) << "the sign-in page does not say the sign-out is owed";
  // Refused again: still told.
  const int tries = backend.requestsUnder("/auth/v1/logout");
  ASSERT_TRUE(waitUntil([&] { return backend.requestsUnder("/auth/v1/logout") > tries; }, 40000));
  EXPECT_TRUE(waitFor(named(owed), 5000)) << "the word went before the sign-out reached the account";
  windowShot("sign-out-owed");

  backend.answerStatus("/auth/v1/logout", 0);
  EXPECT_TRUE(waitFor(named(catalogueText("en", "auth.signOutReachedMessage")), 60000))
      << "the sign-in page does not say the sign-out reached the account";
  windowShot("sign-out-reached");
}

// An update from the last version on a computer without a keyring: its session file had a name
// without the backend's address, so this version finds no session for the backend it is pointed at.
// The user, remembered as signed in, lands signed out on the sign-in page, which says why in one
// line; the last version's file is neither sent anywhere nor deleted.
TEST_F(Journey, AnUpdateThatFindsNoSessionShowsTheUserSignedOutAndSaysWhy) {
  PictureServer backend;
  answerSignInAndSignOut(backend);
  Home home = returningGuest();
  home.writeRecord("AuthCubit", {{"isAuthenticated", true},
                                 {"isGuestMode", false},
                                 {"userId", "journey-user"},
                                 {"userEmail", "max@example.com"},
                                 {"displayName", "Max"}});
  const std::string lastVersionSession = home.path() + "/data/io.kestrune.desktop/backend_session";
  std::ofstream(lastVersionSession) << "last-version-refresh";
  start(home, {}, {{"KESTRUNE_BACKEND_URL", backend.url("")}, {"KESTRUNE_BACKEND_KEY", "journey-public-key"}});
  std::string why = catalogueText("en", "auth.noSessionForBackendMessage");
  ASSERT_NE(why.find("{}"), std::string::npos) << why;
  why.replace(why.find("{}"), 2, backend.url("").substr(std::string("http://").size()));
  ASSERT_TRUE(waitFor(named(catalogueText("en", "auth.welcomeBack")))) << "not shown signed out";
  EXPECT_TRUE(waitFor(named(why), 10000)) << "the sign-in page does not say why: " << why;
  EXPECT_FALSE(find(named(catalogueText("en", "settings.profileSignOutButton"))).has_value());
  windowShot("update-without-session-signed-out");
  EXPECT_TRUE(waitUntil([&] { return !home.record("AuthCubit").value("isAuthenticated", true); }))
      << home.record("AuthCubit");
  EXPECT_EQ(backend.requests("/auth/v1/token?grant_type=refresh_token"), 0) << "the last version's token was sent";
  std::ifstream kept(lastVersionSession);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "last-version-refresh");
}

// Two windows of the program on one home, signed in to one account: each edits the profile's name
// while the backend's tables do not answer (the row is owed). Once both
// have ended, the next start writes the later edit, the second window's, to the account's row.
TEST_F(Journey, ASecondWindowsOwedProfileEditReachesTheRowAfterBothCloseAndARestart) {
  PictureServer backend;
  answerSignInAndSignOut(backend);
  const nlohmann::json user = {{"id", "journey-user"}, {"email", "max@example.com"}, {"user_metadata", nlohmann::json::object()}};
  const nlohmann::json session = {{"access_token", "journey-access"}, {"token_type", "bearer"}, {"expires_in", 3600},
                                  {"refresh_token", "journey-refresh"}, {"user", user}};
  const auto bytes = [](const nlohmann::json& json) {
    const std::string text = json.dump();
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  backend.add("/auth/v1/token?grant_type=refresh_token", "application/json", bytes(session));
  backend.add("/auth/v1/user", "application/json", bytes(user));
  const std::string upsert = "/rest/v1/rpc/rpc_upsert_user_profile";
  backend.answerStatus(upsert, 503);
  const std::vector<std::pair<std::string, std::string>> env = {{"KESTRUNE_BACKEND_URL", backend.url("")},
                                                                {"KESTRUNE_BACKEND_KEY", "journey-public-key"}};
  Home home(/*firstStart=*/true);
  home.writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
  const auto editName = [&](const std::string& name) {
    ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabSettings"))) << "the rail's Settings";
    ASSERT_TRUE(clickText(catalogueText("en", "desktop.catProfile"))) << "Profile & Account";
    ASSERT_TRUE(clickText(catalogueText("en", "profile.editProfile")));
    const auto field = waitFor(described(catalogueText("en", "profile.displayNameHint")));
    ASSERT_TRUE(field) << "the name field";
    click(field->box);
    pressKeys("ctrl+a");
    typeText(name);
    ASSERT_TRUE(clickText(catalogueText("en", "profile.saveProfile")));
    windowShot("owed-profile-edit-" + name);
  };

  start(home, {}, env);
  ASSERT_TRUE(waitFor(named(catalogueText("en", "auth.welcomeBack")))) << "the sign-in page";
  typeText("max@example.com");
  pressKeys("Tab");
  typeText("secret-typed-1");
  pressKeys("Return");
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots"), 30000)) << "the sign-in leads to the command center";
  declineKeyringPrompt();
  editName("First");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitUntil([&] { return backend.lastBody(upsert).find("First") != std::string::npos; }));
  std::unique_ptr<JourneyApp> first = std::move(app_);

  start(home, {}, env);
  ASSERT_TRUE(waitFor(contains(catalogueText("en", "desktop.secondWindowNotice")))) << "the second window";
  declineKeyringPrompt();
  editName("Second");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitUntil([&] { return backend.lastBody(upsert).find("Second") != std::string::npos; }));
  app().sendSignal(SIGTERM);
  EXPECT_EQ(app().waitForExit(), 0);
  first->sendSignal(SIGTERM);
  EXPECT_EQ(first->waitForExit(), 0);

  const int tries = backend.requests(upsert);
  backend.answerStatus(upsert, 0);
  backend.add(upsert, "application/json", bytes({{"id", "journey-user"}}));
  // The row as it stands before what is owed goes (never changed since: nothing newer to keep).
  backend.add("/rest/v1/rpc/rpc_get_current_user_profile", "application/json", bytes({{"id", "journey-user"}}));
  start(home, {}, env);
  EXPECT_TRUE(waitUntil([&] { return backend.requests(upsert) > tries; }, 30000)) << "nothing owed was written";
  EXPECT_NE(backend.lastBody(upsert).find("\"Second\""), std::string::npos)
      << "after both windows ended and a restart the row got " << backend.lastBody(upsert);
  declineKeyringPrompt();
}

// The wizard from the keyboard alone: each step opens focused on its way on, so Enter walks a first
// start through every step, and the sign-in page of a build without accounts opens on its one way
// in, Local Mode, which Enter takes too.
TEST_F(Journey, EnterAloneWalksTheWizardAndTheSignInPageOfAFirstStart) {
  Home home(/*firstStart=*/true);
  start(home);
  ASSERT_TRUE(waitFor(named("Welcome to Kestrune"))) << "the wizard opens on a first start";
  for (const char* next : {"Choose Display Scale", "Connect Up to 8 Players Instantly"}) {
    pressKeys("Return");
    ASSERT_TRUE(waitFor(named(next), 10000))
        << "Enter did not go on to \"" << next << "\"; the focus is on " << ::testing::PrintToString(focusedNow(1000));
  }
  pressKeys("Return");
  ASSERT_TRUE(waitFor(named("Continue as Guest (Local Mode)"), 10000))
      << "Enter did not start the room; the focus is on " << ::testing::PrintToString(focusedNow(1000));
  EXPECT_TRUE(waitUntil([&] { return home.record("OnboardingCubit").value("hasCompletedOnboarding", false); }));
  pressKeys("Return");
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots"), 10000))
      << "Enter on the sign-in page did not go on; the focus is on " << ::testing::PrintToString(focusedNow(1000));
  EXPECT_TRUE(waitUntil([&] { return home.record("AuthCubit").value("isGuestMode", false); })) << home.record("AuthCubit");
}

// The slot dialog from the keyboard: it opens on its layouts (not its close button); the arrow keys
// move the focus among the layouts and send none of them (each arrow used to push the layout it
// landed on to the playing phone, and landing on a dual-screen one closed the dialog for the second
// screen's); Space chooses the focused one, which alone reaches the phone, while the focus stays on
// the choice the dialog builds anew, and no key reaches the page behind it.
TEST_F(Journey, ArrowKeysLookThroughASlotsLayoutsAndSpaceChoosesOne) {
  Home home = returningGuest();
  start(home);
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
  PairedPhones phones;
  ASSERT_TRUE(pairTwoPhonesAndLetTheirToastsGo(*this, phones));
  ASSERT_TRUE(clickText("Aria"));
  ASSERT_TRUE(waitFor(named("Phone Controller Layout"))) << "the slot dialog opens";
  auto dialog = waitSteady({[](const Node& n) { return n.role == "dialog" && n.box.width > 0; }});
  ASSERT_TRUE(dialog);
  const Rect card = (*dialog)[0].box;
  auto inDialog = [&](const std::optional<Node>& n) {
    return n && card.contains(n->box.centerX(), n->box.centerY()) && isRealControl(*n);
  };
  std::optional<Node> focus;
  ASSERT_TRUE(waitUntil([&] { return inDialog(focus = focusedNow(1000)); }))
      << "the dialog opened with the focus on " << ::testing::PrintToString(focus);
  auto pushes = [&] {
    std::vector<std::string> layouts;
    for (const auto& push : phones.aria->receivedJson("layout_push")) layouts.push_back(push.value("l", ""));
    return layouts;
  };
  const size_t before = pushes().size();
  // Right to "Dual Screen 4:3" (the fifth), then Left back to "Racing Wheel" (the third).
  for (const char* key : {"Right", "Right", "Right", "Right", "Left", "Left"}) {
    const Node was = *focus;
    pressKeys(key);
    EXPECT_TRUE(waitUntil([&] { return inDialog(focus = focusedNow(1000)) && !(focus->box == was.box); }))
        << "after " << key << " the focus is on " << ::testing::PrintToString(focus);
    if (!inDialog(focus)) focus = was;
  }
  EXPECT_TRUE(find(named("Phone Controller Layout"))) << "an arrow closed the slot dialog";
  EXPECT_TRUE(absent(named(catalogueText("en", "secondScreen.title")))) << "an arrow opened the second screen's dialog";
  pressKeys("space");
  ASSERT_TRUE(waitUntil([&] { return pushes().size() > before; })) << "Space sent no layout";
  // The phone's datagrams arrive in the order sent: what came before Space's push was the arrows'.
  const std::vector<std::string> all = pushes();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
            std::vector<std::string>{"racingWheel"})
      << "the arrows sent what they passed";
  EXPECT_TRUE(waitUntil([&] { return inDialog(focus = focusedNow(1000)); }))
      << "after Space the focus is on " << ::testing::PrintToString(focus);
  // A screen reader hears the layout it chose as the chosen one, where the focus stays.
  EXPECT_TRUE(waitUntil([&] { return !AccessibilityTree::idsWith(app().pid(), {ATSPI_STATE_FOCUSED, ATSPI_STATE_CHECKED}).empty(); }))
      << "the focused layout is not told chosen: " << ::testing::PrintToString(focusedNow(1000));
  expectAChosenOptionInEachGroup(*this, "the slot dialog", 1);
  EXPECT_TRUE(find(named("Phone Controller Layout"))) << "the dialog stays";
  EXPECT_TRUE(absent(named(catalogueText("en", "desktop.catNetwork")))) << "a page opened behind the dialog";
  windowShot("slot-dialog-keyboard");
}

// Quick Actions while two phones stream pad data (the room changes many times a second): the focus
// put on "Sync to Phone" stays there for a minute with no key pressed (it was gone within two
// seconds as the page rebuilt itself), and a Tab walk from there goes on through the page's
// controls to "Grant" and the grid's tiles instead of starting over. The page's buttons carry
// their text in a label of their own: a button is known by the label inside its box.
TEST_F(Journey, QuickActionsKeepsTheFocusForAMinuteWhileTheRoomIsBusy) {
  Home home = returningGuest();
  start(home);
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
  PairedPhones phones;
  // A focused toast that leaves hands the focus to the window's first control: the walk starts
  // once the joins' toasts have gone.
  ASSERT_TRUE(pairTwoPhonesAndLetTheirToastsGo(*this, phones));
  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabQuickActions")));
  const std::string sync = catalogueText("en", "desktop.syncToPhoneBtn");
  const std::string grant = catalogueText("en", "desktop.grantBtn");
  const std::optional<Node> syncLabel = waitFor(named(sync));
  const std::optional<Node> grantLabel = waitFor(named(grant));
  ASSERT_TRUE(syncLabel && grantLabel) << "the Quick Actions page with its permission banner";
  auto holds = [](const std::optional<Node>& focus, const Node& label) {
    // The button round the label, not a layer over the whole window.
    return focus && isRealControl(*focus) && focus->box.contains(label.box.centerX(), label.box.centerY()) &&
           focus->box.width < label.box.width + 200 && focus->box.height < label.box.height + 40;
  };
  std::optional<Node> focus;
  bool reached = false;
  for (int i = 0; i < 40 && !reached; ++i) {
    focus = tabFrom(focus ? &*focus : nullptr);
    reached = holds(focus, *syncLabel);
  }
  ASSERT_TRUE(reached) << "Tab does not reach \"" << sync << "\"; last: " << ::testing::PrintToString(focus);
  const Node syncButton = *focus;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int looks = 0;
  while (std::chrono::steady_clock::now() < until) {
    focus = focusedNow(2000);
    ASSERT_TRUE(holds(focus, *syncLabel)) << "after " << looks << " looks the focus is on "
                                          << ::testing::PrintToString(focus);
    ++looks;
  }
  // On from there through the library (whose scrolled rows the accessibility tree does not always
  // report as showing) to "Grant", never back to the sync button.
  focus = syncButton;
  reached = false;
  for (int i = 0; i < 120 && !reached; ++i) {
    pressKeys("Tab");
    const Node before = *focus;
    waitUntil([&] { return (focus = focusedNow(1000)) && !(focus->box == before.box); }, 2000);
    if (!focus) focus = before;
    ASSERT_FALSE(focus->box == syncButton.box) << "Tab " << i + 1 << " came back to the sync button";
    reached = holds(focus, *grantLabel);
  }
  ASSERT_TRUE(reached) << "Tab does not reach \"" << grant << "\"; last: " << ::testing::PrintToString(focus);
  // And on into the grid under the banner: its tiles and their span and trigger controls.
  const int grantBottom = focus->box.y + focus->box.height;
  std::set<std::pair<int, int>> stops;
  for (int i = 0; i < 6; ++i) {
    pressKeys("Tab");
    const Node before = *focus;
    ASSERT_TRUE(waitUntil([&] { return (focus = focusedNow(1000)) && !(focus->box == before.box); }, 3000))
        << "Tab " << i + 1 << " after \"" << grant << "\" left the focus on " << before;
    EXPECT_TRUE(isRealControl(*focus) && focus->box.y >= grantBottom) << "not a control of the grid: " << *focus;
    stops.insert({focus->box.x, focus->box.y});
  }
  EXPECT_EQ(stops.size(), 6u) << "six Tabs, six controls of the grid";
}

// The settings' Network & DSU page and the wizard's list of languages from the keyboard: every
// control Tab stops on is a real control, the dialog keeps Tab inside itself and goes round, and
// Escape closes it.
TEST_F(Journey, TabWalksTheNetworkSettingsAndTheLanguageDialogOnRealControls) {
  {
    Home home = returningGuest();
    start(home, {"--location", "/settings"});
    ASSERT_TRUE(clickText(catalogueText("en", "desktop.catNetwork")));
    std::set<std::pair<int, int>> reached;
    std::optional<Node> now;
    for (int i = 0; i < 25; ++i) {
      now = tabFrom(now ? &*now : nullptr);
      ASSERT_TRUE(now) << "nothing has the focus after Tab " << i + 1;
      EXPECT_TRUE(isRealControl(*now)) << "Tab " << i + 1 << " put the focus on " << *now;
      reached.insert({now->box.x, now->box.y});
    }
    EXPECT_GE(reached.size(), 10u) << "Tab keeps to a few controls";
    windowShot("network-settings-focus");
  }
  app_.reset();
  {
    Home home(/*firstStart=*/true);
    start(home);
    ASSERT_TRUE(waitFor(named("Quick Setup")));
    ASSERT_TRUE(clickText(languageChipText("en")));
    const std::string title = catalogueText("en", "desktop.appLanguageTitle");
    ASSERT_TRUE(waitFor(named(title))) << "no list of languages opened";
    auto dialog = waitFor([](const Node& n) { return n.role == "dialog" && n.box.width > 0; });
    ASSERT_TRUE(dialog);
    std::vector<Rect> round;
    std::optional<Node> now;
    for (int i = 0; i < 26; ++i) {
      now = tabFrom(now ? &*now : nullptr);
      ASSERT_TRUE(now) << "nothing has the focus after Tab " << i + 1;
      EXPECT_TRUE(isRealControl(*now)) << "Tab " << i + 1 << " put the focus on " << *now;
      EXPECT_TRUE(dialog->box.contains(now->box.centerX(), now->box.centerY()))
          << "Tab " << i + 1 << " left the dialog for " << *now;
      round.push_back(now->box);
    }
    // Close, nine languages, Cancel: eleven stops, then round again.
    std::set<std::pair<int, int>> distinct;
    for (const Rect& r : round) distinct.insert({r.x, r.y});
    EXPECT_EQ(distinct.size(), 11u) << "the dialog's controls";
    EXPECT_EQ(round[0], round[11]) << "Tab goes round the dialog";
    windowShot("language-dialog-focus");
    pressKeys("Escape");
    // (the wizard's first step has a list of the same title: the dialog itself is what goes)
    EXPECT_TRUE(waitGone([](const Node& n) { return n.role == "dialog"; })) << "Escape closes the dialog";
    EXPECT_EQ(localeOf(home), "") << "Escape chose nothing";
  }
}

// ---- 9: pictures announced on the radar -----------------------------------------------------------------------------

TEST_F(Journey, ARadarPictureIsDrawnAndADecodingBombIsRefused) {
  constexpr uint32_t kMagenta = 0xFF00FF;
  PictureServer server;
  server.add("/avatar.png", "image/png", makePng(64, 64, kMagenta, 64));
  server.add("/bomb.png", "image/png", makePng(60000, 60000, 0x00FF00, 1));
  Home home = returningGuest();
  start(home);
  const int roomPort = sessionOnScreen(*this, "pairing-code").value_or(DsuPairingSession{}).p;
  ASSERT_GT(roomPort, 0);

  // Devices heard on the network: anyone may announce any picture, no key needed.
  LoopbackPeer cora, dax;
  std::atomic<bool> bombing{false};
  Announcer beacons([&] {
    cora.sendJson({{"t", "lan_beacon"}, {"id", "radar-cora"}, {"n", "Cora"}, {"lp", cora.port()},
                   {"av", server.url("/avatar.png")}},
                  roomPort);
    if (bombing) {
      dax.sendJson({{"t", "lan_beacon"}, {"id", "radar-dax"}, {"n", "Dax"}, {"lp", dax.port()},
                    {"av", server.url("/bomb.png")}},
                   roomPort);
    }
  });

  ASSERT_TRUE(waitFor(named("Cora"))) << "the device shows on the radar";
  EXPECT_TRUE(waitUntil([&] { return server.requests("/avatar.png") > 0; })) << "its picture is fetched";
  EXPECT_TRUE(waitUntil([&] { return countColour(windowImage("radar"), kMagenta) > 200; })) << "and drawn";

  const long before = app().residentKb();
  bombing = true;
  ASSERT_TRUE(waitFor(named("Dax")));
  EXPECT_TRUE(waitUntil([&] { return server.requests("/bomb.png") > 0; }));
  // Whatever the decoder does with it happens within a few frames of the download.
  EXPECT_FALSE(waitUntil([&] { return app().exited(); }, 3000)) << "the program died";
  EXPECT_LT(app().peakResidentKb() - before, 64 * 1024) << "a picture claiming 60000 × 60000 was allocated";
  EXPECT_TRUE(find(named("Cora"))) << "the program still answers";
}

// One colour (index 1) for `pixels` pixels, as the LZW codes of a GIF frame with a code size of 2
// whose table is never cleared: once it is full its longest run (4091 pixels) is repeated, so
// 400 million pixels take 150 KB.
std::vector<uint8_t> oneColourLzw(uint64_t pixels) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  const auto emit = [&](uint32_t code, int width) {
    acc |= code << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  int width = 3, next = 6;
  uint32_t longest = 1;
  bool first = true;
  emit(4, width);  // clear
  for (uint64_t remaining = pixels; remaining > 0;) {
    const auto take = static_cast<uint32_t>(std::min<uint64_t>(longest, remaining));
    emit(take == 1 ? 1 : 6 + (take - 2), width);
    remaining -= take;
    if (!first && next < 4096) ++next;
    first = false;
    if (take == longest && longest < 4091) ++longest;
    if (next >= (1 << width) && width < 12) ++width;
  }
  emit(5, width);  // end
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

// A 16 x 16 GIF whose one frame, 20000 x 20000 pixels of one colour, comes after a byte that is no
// GIF block.
std::vector<uint8_t> gifBombBehindAJunkByte() {
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0x80, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF};
  b.push_back(0x00);  // the junk byte
  b.insert(b.end(), {0x2C, 0, 0, 0, 0, 0x20, 0x4E, 0x20, 0x4E, 0x00, 0x02});
  const std::vector<uint8_t> codes = oneColourLzw(20000ull * 20000);
  for (size_t at = 0; at < codes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, codes.size() - at);
    b.push_back(static_cast<uint8_t>(n));
    b.insert(b.end(), codes.begin() + static_cast<std::ptrdiff_t>(at), codes.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  b.insert(b.end(), {0x00, 0x3B});
  return b;
}

// The CPU time the process has used, user and system, in seconds; with `waitedChildren`, that of
// the children it has waited for as well.
double cpuSeconds(int pid, bool waitedChildren = false) {
  const std::string stat = testing::readProcFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.rfind(')') == std::string::npos) return 0;
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> values((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
  if (values.size() < 15) return 0;
  long long ticks = std::stoll(values[11]) + std::stoll(values[12]);
  if (waitedChildren) ticks += std::stoll(values[13]) + std::stoll(values[14]);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Cora, a device on the radar whose picture (the server's "/cora.png", 64 x 64 magenta) is named
// before the others, and six devices at 127.0.`net`.`first` and on that, once `naming` is set,
// each send the beacon `beaconOf` makes for them (by their number and the round, counted from 0;
// a round every half second).
class CoraBesideSixSenders {
 public:
  static constexpr uint32_t kMagenta = 0xFF00FF;
  static constexpr int kSenders = 6;
  CoraBesideSixSenders(PictureServer& server, int roomPort, int net, int first,
                       std::function<nlohmann::json(int sender, int round)> beaconOf)
      : cora_("127.0.0.2") {
    server.add("/cora.png", "image/png", makePng(64, 64, kMagenta, 64));
    for (int s = 0; s < kSenders; ++s) {
      const std::string ip = "127.0." + std::to_string(net) + "." + std::to_string(first + s);
      senders_.push_back(std::make_unique<LoopbackPeer>(ip.c_str()));
    }
    beacons_ = std::make_unique<Announcer>([this, roomPort, coraPicture = server.url("/cora.png"),
                                            beaconOf = std::move(beaconOf)] {
      cora_.sendJson({{"t", "lan_beacon"}, {"id", "radar-cora"}, {"n", "Cora"}, {"lp", cora_.port()}, {"av", coraPicture}},
                     roomPort);
      if (!naming) return;
      const int r = round_++;
      for (int s = 0; s < kSenders; ++s) senders_[static_cast<size_t>(s)]->sendJson(beaconOf(s, r), roomPort);
    });
  }
  std::atomic<bool> naming{false};

 private:
  LoopbackPeer cora_;
  std::vector<std::unique_ptr<LoopbackPeer>> senders_;
  std::atomic<int> round_{0};
  std::unique_ptr<Announcer> beacons_;  // last: it stops before the devices go
};

// Six devices on the network name a 150 KB GIF whose 20000 x 20000 frame hides behind one junk
// byte, a new address in every beacon for 30 seconds: the decoder stops at that byte, so the
// program spends little memory on it (a loader that skipped the byte took 766 MB and 37 s of CPU
// in 45 s). The CPU time is printed, not held to a bound: that is the benchmarks' business.
TEST_F(Journey, SixDevicesNamingAGifBombBehindAJunkByteCostLittle) {
  constexpr uint32_t kMagenta = CoraBesideSixSenders::kMagenta;
  constexpr int kSenders = CoraBesideSixSenders::kSenders;
  PictureServer server;
  const std::vector<uint8_t> bomb = gifBombBehindAJunkByte();
  ASSERT_LT(bomb.size(), 160u * 1024);
  server.addPrefix("/bomb/", "image/gif", bomb);
  Home home = returningGuest();
  start(home);
  const auto session = sessionOnScreen(*this, "pairing-code");
  ASSERT_TRUE(session);
  CoraBesideSixSenders devices(server, session->p, 1, 10, [&](int s, int r) {
    const std::string id = "bomb-" + std::to_string(s);
    return nlohmann::json{{"t", "lan_beacon"}, {"id", id}, {"n", id},
                          {"av", server.url("/bomb/" + id + "-" + std::to_string(r) + ".gif")}};
  });
  std::atomic<bool>& bombing = devices.naming;
  ASSERT_TRUE(waitFor(named("Cora")));
  ASSERT_TRUE(waitUntil([&] { return countColour(windowImage("bomb-before"), kMagenta) > 200; })) << "Cora's picture";
  const long before = app().residentKb();
  const double cpuBefore = cpuSeconds(app().pid());
  bombing = true;
  std::this_thread::sleep_for(std::chrono::seconds(30));
  bombing = false;
  const double cpu = cpuSeconds(app().pid()) - cpuBefore;
  const long peak = app().peakResidentKb();
  std::printf("[  JOURNEY ] %d fetches of the GIF bomb in 30 s: CPU %.1f s, memory %ld KiB at start, peak %+ld KiB\n",
              server.requestsUnder("/bomb/"), cpu, before, peak - before);
  EXPECT_GE(server.requestsUnder("/bomb/"), kSenders) << "every device's picture was fetched";
  EXPECT_LT(peak - before, 64 * 1024) << "memory grew by more than 64 MB";
  EXPECT_FALSE(app().exited());
  EXPECT_TRUE(find(named("Cora"))) << "the program still answers";
}

// Six devices on the network name a picture bomb, a new address in every beacon for 40 seconds:
// a 2048 x 2048 PNG whose compressed stream goes on with 6 GB of zeros after its last row (6 MB;
// libpng inflated them all, and six senders kept both helpers at their CPU limit), a PNG of 150
// text chunks that inflate to 7.9 MB each (1.2 MB; libpng kept them all, +2.2 GB), and a
// 2048 x 2048 JPEG with 100,000 scans (3.9 MB; a loader drawing after each scan took 78 s of CPU
// in 40 s and never got to an honest phone's picture). Each is decoded in the picture helper; the
// program and its helpers together stay within 64 MB more than at the start, the CPU time of both
// is printed (and for the PNG that goes on, held under 10 s: up to its last row it is an honest
// picture, so every one fetched is decoded whole), and Cora's new picture, named while the JPEGs
// arrive, is fetched within 20 s.
TEST_F(Journey, SixDevicesNamingPictureBombsCostTheProgramAndItsHelpersLittle) {
  constexpr uint32_t kMagenta = 0xFF00FF;
  constexpr int kSenders = 6;
  struct Bomb {
    const char* name;
    const char* type;
    std::vector<uint8_t> bytes;
    int beaconsPerAddress;  // a new address every this many beacons (two a second)
  };
  // The PNG that goes on is named anew every 10 s, within what a sender may name (six a minute):
  // each address stays long enough to be fetched, so what is measured is what six senders cost
  // at the most they may, not how many of their addresses a busy program got to.
  const std::vector<Bomb> bombs = {
      {"png-stream", "image/png", testing::pngWithZerosAfterItsRows(2048, 6 * 1024), 20},
      {"png", "image/png", testing::textBombPng(150, 7'900'000), 1},
      {"jpeg", "image/jpeg", testing::jpegWithScans(2048, 100'000), 1},
  };
  PictureServer server;
  server.add("/cora.png", "image/png", makePng(64, 64, kMagenta, 64));
  server.add("/cora-again.png", "image/png", makePng(64, 64, 0x00FFFF, 64));
  for (const Bomb& bomb : bombs) {
    ASSERT_FALSE(bomb.bytes.empty());
    server.addPrefix(std::string("/") + bomb.name + "/", bomb.type, bomb.bytes);
  }
  Home home = returningGuest();
  // The picture fetches' log, so that a failure tells why a fetch brought no picture.
  start(home, {}, {{"G_MESSAGES_DEBUG", "kestrune-app kestrune-kit"}});
  const auto session = sessionOnScreen(*this, "pairing-code");
  ASSERT_TRUE(session);
  LoopbackPeer cora("127.0.0.2");
  // Six senders of their own for each bomb: a sender may name six addresses a minute, and one whose
  // picture failed gets no new fetch for a growing time, so those of one bomb would find the next
  // one's turn mostly refused.
  std::vector<std::vector<std::unique_ptr<LoopbackPeer>>> sendersOf(bombs.size());
  for (size_t b = 0; b < bombs.size(); ++b) {
    for (int s = 0; s < kSenders; ++s) {
      const std::string ip = "127.0." + std::to_string(1 + b) + "." + std::to_string(20 + s);
      sendersOf[b].push_back(std::make_unique<LoopbackPeer>(ip.c_str()));
    }
  }
  std::mutex naming;
  std::string coraPicture = "/cora.png";
  std::string bombing;
  size_t bombIndex = 0;
  std::atomic<int> round{0};
  Announcer beacons([&] {
    std::lock_guard<std::mutex> lock(naming);
    cora.sendJson({{"t", "lan_beacon"}, {"id", "radar-cora"}, {"n", "Cora"}, {"lp", cora.port()},
                   {"av", server.url(coraPicture)}},
                  session->p);
    if (bombing.empty()) return;
    const int r = round++;
    for (int s = 0; s < kSenders; ++s) {
      const std::string id = "bomb-" + std::string(bombs[bombIndex].name) + "-" + std::to_string(s);
      sendersOf[bombIndex][static_cast<size_t>(s)]->sendJson(
          {{"t", "lan_beacon"}, {"id", id}, {"n", id},
           {"av", server.url("/" + bombing + "/" + id + "-" + std::to_string(r / bombs[bombIndex].beaconsPerAddress))}},
          session->p);
    }
  });
  ASSERT_TRUE(waitFor(named("Cora")));
  ASSERT_TRUE(waitUntil([&] { return countColour(windowImage("bombs-before"), kMagenta) > 200; })) << "Cora's picture";
  for (const Bomb& bomb : bombs) {
    SCOPED_TRACE(bomb.name);
    const long before = app().residentKb();
    const long peakBefore = app().peakResidentKb();
    const double cpuBefore = cpuSeconds(app().pid(), /*waitedChildren=*/true);
    const int fetchedBefore = server.requestsUnder(std::string("/") + bomb.name + "/");
    testing::ChildProcessWatch helpers(app().pid(), "kestrune-picture-decode");
    {
      std::lock_guard<std::mutex> lock(naming);
      bombing = bomb.name;
      bombIndex = static_cast<size_t>(&bomb - bombs.data());
    }
    const auto start = std::chrono::steady_clock::now();
    std::optional<double> honestAfter;
    if (std::string(bomb.name) == "jpeg") {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      {
        std::lock_guard<std::mutex> lock(naming);
        coraPicture = "/cora-again.png";
      }
      const auto named = std::chrono::steady_clock::now();
      if (waitUntil([&] { return server.requests("/cora-again.png") > 0; }, 20000)) {
        honestAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - named).count();
      }
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(40));
    // The devices' pictures are counted as they are fetched, however late a loaded machine lets the
    // program hear the devices and get through the bombs: they go on naming theirs until then.
    const auto fetched = [&] { return server.requestsUnder(std::string("/") + bomb.name + "/") - fetchedBefore; };
    waitUntil([&] { return fetched() >= kSenders; }, 120000);
    {
      std::lock_guard<std::mutex> lock(naming);
      bombing.clear();
    }
    // The last helpers end within their deadline.
    EXPECT_TRUE(waitUntil([&] { return helpers.running() == 0; }, 10000));
    helpers.stop();
    const double cpu = cpuSeconds(app().pid(), /*waitedChildren=*/true) - cpuBefore;
    const long programPeak = std::max(app().peakResidentKb(), peakBefore) - before;
    const long treePeak = programPeak + helpers.peakResidentKb();
    std::printf("[  JOURNEY ] %s bomb: %d fetches, %d helpers (at most %d at once); CPU of the program and "
                "its helpers %.1f s; memory %ld KiB at start, program peak %+ld KiB, helpers' peak together %ld KiB\n",
                bomb.name, server.requestsUnder(std::string("/") + bomb.name + "/") - fetchedBefore, helpers.seen(),
                helpers.mostAtOnce(), cpu, before, programPeak, helpers.peakResidentKb());
    if (honestAfter) std::printf("[  JOURNEY ] Cora's new picture was fetched %.1f s after she named it\n", *honestAfter);
    EXPECT_GE(fetched(), kSenders) << "fewer pictures fetched than devices naming them";
    EXPECT_GE(helpers.seen(), 1) << "the pictures were decoded in helpers";
    EXPECT_LE(helpers.mostAtOnce(), 2) << "no more helpers than picture workers";
    EXPECT_LT(treePeak, 64 * 1024) << "the program and its helpers grew by more than 64 MB";
    if (std::string(bomb.name) == "jpeg") EXPECT_TRUE(honestAfter) << "Cora's new picture was not fetched within 20 s";
    if (std::string(bomb.name) == "png-stream") EXPECT_LT(cpu, 10.0) << "the zeros after the last rows were inflated";
    EXPECT_FALSE(app().exited());
  }
  EXPECT_TRUE(find(named("Cora"))) << "the program still answers";
}

// Another account's 24 public backgrounds, each a 6320 x 6320 progressive JPEG padded to 15.9 MB on
// the backend's own storage (one helper decoding one at the backend's 40-megapixel limit took
// 263 MB), the padding in comment segments before its frame header (so that the header is not
// within the first bytes read: read whole and handed to a helper, +74 MB together), shown while Settings › Profile & Account stays open and the access token, which lives
// 20 s, is renewed every 10 s (each renewal draws the page anew); meanwhile six devices on the
// network each name a new 2048 x 2048 PNG whose stream goes on with 6 GB of zeros every 10 s. For
// 40 s the program and its helpers together grow by less than 64 MB and spend less than 10 s of
// CPU; no background is fetched twice.
TEST_F(Journey, AnotherAccountsBackgroundBombsAndSixDevicesNamingPngBombsCostTheProgramAndItsHelpersLittle) {
  constexpr int kSenders = 6;
  constexpr int kRows = 24;
  const std::string storage = "/storage/v1/object/public/profile-backgrounds/users/other-account/";
  PictureServer backend;
  const nlohmann::json session = {{"access_token", "journey-access"},
                                  {"token_type", "bearer"},
                                  {"expires_in", 20},
                                  {"refresh_token", "journey-refresh"},
                                  {"user", {{"id", "journey-user"}, {"email", "max@example.com"}, {"user_metadata", nlohmann::json::object()}}}};
  const std::string sessionText = session.dump();
  const std::vector<uint8_t> sessionBytes(sessionText.begin(), sessionText.end());
  backend.add(kPasswordSignIn, "application/json", sessionBytes);
  const std::string renewal = "/auth/v1/token?grant_type=refresh_token";
  backend.add(renewal, "application/json", sessionBytes);
  const std::vector<uint8_t> bomb = testing::greyProgressiveJpeg(6320);
  backend.addPrefix(storage, "image/jpeg", testing::jpegWithCommentsBeforeItsHeader(bomb, 15'900'000 - bomb.size()));
  nlohmann::json catalogue = nlohmann::json::array();
  for (int i = 0; i < kRows; ++i) {
    catalogue.push_back({{"id", "bomb-" + std::to_string(i)}, {"slug", "bomb-" + std::to_string(i)},
                         {"title", "Bomb " + std::to_string(i)}, {"image_url", backend.url(storage + "bg-" + std::to_string(i) + ".jpg")},
                         {"owner_id", "other-account"}, {"is_official", false}, {"is_public", true}, {"sort_order", 100 + i}});
  }
  const std::string listed = catalogue.dump();
  backend.add("/rest/v1/rpc/rpc_list_profile_backgrounds", "application/json",
              std::vector<uint8_t>(listed.begin(), listed.end()));
  PictureServer pictures;
  pictures.addPrefix("/png-stream/", "image/png", testing::pngWithZerosAfterItsRows(2048, 6 * 1024));

  Home home(/*firstStart=*/true);
  home.writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
  start(home, {}, {{"KESTRUNE_BACKEND_URL", backend.url("")}, {"KESTRUNE_BACKEND_KEY", "journey-public-key"},
                   {"G_MESSAGES_DEBUG", "kestrune-app kestrune-kit"}});
  ASSERT_TRUE(waitFor(named(catalogueText("en", "auth.welcomeBack")))) << "the sign-in page";
  typeText("max@example.com");
  pressKeys("Tab");
  typeText("secret-typed-1");
  pressKeys("Return");
  declineKeyringPrompt();
  const auto room = sessionOnScreen(*this, "strangers-bombs-code");
  ASSERT_TRUE(room) << "the sign-in leads to the command center and its code";

  std::vector<std::unique_ptr<LoopbackPeer>> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(std::make_unique<LoopbackPeer>(("127.0.4." + std::to_string(20 + s)).c_str()));
  }
  std::atomic<bool> bombing{false};
  std::atomic<int> round{0};
  Announcer beacons([&] {
    if (!bombing) return;
    const int r = round++;
    for (int s = 0; s < kSenders; ++s) {
      const std::string id = "png-bomb-" + std::to_string(s);
      // A new address every 10 s (two beacons a second): within what a sender may name.
      senders[static_cast<size_t>(s)]->sendJson(
          {{"t", "lan_beacon"}, {"id", id}, {"n", id},
           {"av", pictures.url("/png-stream/" + id + "-" + std::to_string(r / 20) + ".png")}},
          room->p);
    }
  });

  const long before = app().residentKb();
  const long peakBefore = app().peakResidentKb();
  const double cpuBefore = cpuSeconds(app().pid(), /*waitedChildren=*/true);
  const double ownCpuBefore = cpuSeconds(app().pid());
  const int renewalsBefore = backend.requests(renewal);
  testing::ChildProcessWatch helpers(app().pid(), "kestrune-picture-decode");
  const auto start = std::chrono::steady_clock::now();
  bombing = true;
  // The radar shows the six devices, and so asks for their pictures, before the page changes (a
  // picture nobody shows is not fetched: one click sooner than the first beacons and none was).
  for (int s = 0; s < kSenders; ++s) {
    ASSERT_TRUE(waitFor(named("png-bomb-" + std::to_string(s)), 20000)) << "png-bomb-" << s << " on the radar";
  }
  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabSettings"))) << "the rail's Settings";
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catProfile"))) << "Profile & Account";
  EXPECT_TRUE(waitFor(named("Bomb 0"), 20000)) << "the other account's tiles are listed";
  std::this_thread::sleep_until(start + std::chrono::seconds(40));
  const auto fetchedBombs = [&] { return pictures.requestsUnder("/png-stream/"); };
  // Counted as they are fetched, however late a loaded machine lets the program get to them.
  waitUntil([&] { return fetchedBombs() >= kSenders; }, 60000);
  bombing = false;
  EXPECT_TRUE(waitUntil([&] { return helpers.running() == 0; }, 10000));
  helpers.stop();
  const double cpu = cpuSeconds(app().pid(), /*waitedChildren=*/true) - cpuBefore;
  const double ownCpu = cpuSeconds(app().pid()) - ownCpuBefore;
  const long programPeak = std::max(app().peakResidentKb(), peakBefore) - before;
  const long treePeak = programPeak + helpers.peakResidentKb();
  int backgroundsFetched = 0, mostFetchesOfOne = 0;
  std::string fetchedOnes;
  for (int i = 0; i < kRows; ++i) {
    const int n = backend.requests(storage + "bg-" + std::to_string(i) + ".jpg");
    backgroundsFetched += n;
    mostFetchesOfOne = std::max(mostFetchesOfOne, n);
    if (n > 0) fetchedOnes += " " + std::to_string(i) + (n > 1 ? " (" + std::to_string(n) + " times)" : "");
  }
  std::printf("[  JOURNEY ] backgrounds fetched:%s\n", fetchedOnes.c_str());
  std::printf("[  JOURNEY ] 40 s of another account's backgrounds (%d fetches, at most %d of one) and six PNG "
              "stream bombs (%d fetches), %d token renewals: %d helpers (at most %d at once); CPU of the program "
              "and its helpers %.1f s (the program's own %.1f s); memory %ld KiB at start, program peak %+ld KiB, "
              "helpers' peak together %ld KiB\n",
              backgroundsFetched, mostFetchesOfOne, fetchedBombs(), backend.requests(renewal) - renewalsBefore,
              helpers.seen(), helpers.mostAtOnce(), cpu, ownCpu, before, programPeak, helpers.peakResidentKb());
  EXPECT_GE(backend.requests(renewal) - renewalsBefore, 2) << "the token was renewed while the page stayed open";
  EXPECT_GE(backgroundsFetched, 1) << "none of the backgrounds was fetched";
  // A background refused for what it is (its header not within its first bytes) waits minutes, and
  // so is fetched once; one whose fetch met a passing failure first (on a loaded machine: cut for
  // slowness, with nothing read yet, while others waited for the turn) is tried again after a short
  // wait. The program's log tells them apart: only the backgrounds lack a header there.
  const std::string log = app().output();
  const auto linesWith = [&](const std::string& text) {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  };
  const int refused = linesWith("picture refused: no header within its first");
  const int passing = linesWith("picture fetch failed:");  // a cut or a time-out ends the read so
  int distinct = 0;
  for (int i = 0; i < kRows; ++i) distinct += backend.requests(storage + "bg-" + std::to_string(i) + ".jpg") > 0 ? 1 : 0;
  std::printf("[  JOURNEY ] refused for lacking a header: %d; fetches that met a passing failure (any picture): %d\n",
              refused, passing);
  EXPECT_LE(refused, distinct) << "a background refused for what it is was fetched and refused again";
  EXPECT_LE(backgroundsFetched - distinct, passing) << "a background was fetched again though no fetch met a passing failure";
  EXPECT_GE(fetchedBombs(), kSenders) << "fewer pictures fetched than devices naming them";
  EXPECT_LE(helpers.mostAtOnce(), 2) << "no more helpers than picture workers";
  EXPECT_LT(treePeak, 64 * 1024) << "the program and its helpers grew by more than 64 MB";
  EXPECT_LT(cpu, 10.0) << "the program and its helpers spent 10 s of CPU or more in 40 s";
  EXPECT_FALSE(app().exited());
}

// ---- 9b: a phone naming this machine in other spellings ----------------------------------------------------------

// ---- where phones can reach the room ---------------------------------------------------------------

// A network interface of this namespace's own for the journey's length: a veth pair (its other end
// here too), the first end given `address` and both up. Nothing leaves the namespace.
class InterfaceInNamespace {
 public:
  InterfaceInNamespace(std::string name, const std::string& address) : name_(std::move(name)) {
    const std::string peer = name_ + "p";
    up_ = ip({"link", "add", name_, "type", "veth", "peer", "name", peer}) &&
          ip({"addr", "add", address, "dev", name_}) && ip({"link", "set", peer, "up"}) &&
          ip({"link", "set", name_, "up"});
  }
  ~InterfaceInNamespace() { ip({"link", "del", name_}); }
  bool up() const { return up_; }

 private:
  static bool ip(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int status = -1;
    runTool(argv, &status);
    return status == 0;
  }
  std::string name_;
  bool up_ = false;
};

// On a machine with only loopback (the journeys' namespace) no phone can reach the room: the home
// and the permissions say so and what to do, and nothing says "Ready to Pair" or ticks local
// network access; the address under the code says it reaches this computer only. Then a network
// interface comes up while the program runs: without a restart the code on the screen names its
// address, a phone pairs with it, and the home is ready to pair.
TEST_F(Journey, WithOnlyLoopbackNoScreenSaysReadyToPairAndTheRoomFollowsANetworkThatComesUp) {
  ASSERT_TRUE(testing::inPrivateNetworkNamespace()) << "run inside scripts/in_netns.sh: the journey adds an interface";
  Home home = returningGuest();
  start(home);
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
  EXPECT_TRUE(waitFor(named(catalogueText("en", "desktop.noLanTitle")))) << "the headline";
  EXPECT_TRUE(find(named(catalogueText("en", "desktop.noLanBody")))) << "what to do";
  EXPECT_TRUE(find(nameStartsWith("No network phones can reach  ·  "))) << "the status line";
  EXPECT_TRUE(find(contains("  ·  this computer only"))) << "the address under the code";
  EXPECT_TRUE(absent(nameStartsWith("Ready to Pair")));
  EXPECT_TRUE(absent(named(catalogueText("en", "desktop.welcomeWaitingTitle"))));
  windowShot("home-no-network");
  const auto before = sessionOnScreen(*this, "code-loopback");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->ip, "127.0.0.1");

  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabSettings"))) << "the rail's Settings";
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catPermissions")));
  EXPECT_TRUE(waitFor(named(catalogueText("en", "permissions.nameLocalNetwork"))));
  EXPECT_TRUE(waitFor(named(catalogueText("en", "desktop.noLanBody")))) << "the row says why it is not ticked";
  EXPECT_TRUE(absent(named(catalogueText("en", "permissions.descLocalNetwork")))) << "ticked as if phones could reach";
  windowShot("permissions-no-network");

  InterfaceInNamespace lan("kslan0", "10.77.0.5/24");
  ASSERT_TRUE(lan.up()) << "no interface could be added in the journey's namespace";
  EXPECT_TRUE(waitFor(named(catalogueText("en", "permissions.descLocalNetwork")))) << "the row follows the network";
  EXPECT_TRUE(absent(named(catalogueText("en", "desktop.noLanBody"))));
  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabLaunchpad"))) << "the rail's Home";
  EXPECT_TRUE(waitFor(nameStartsWith("Ready to Pair  ·  "))) << "the home follows the network";
  EXPECT_TRUE(waitFor(named(catalogueText("en", "desktop.welcomeWaitingTitle"))));
  EXPECT_TRUE(absent(named(catalogueText("en", "desktop.noLanTitle"))));
  const auto after = sessionOnScreen(*this, "code-lan");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->ip, "10.77.0.5") << "the code names the interface that came up";
  EXPECT_TRUE(find(named("10.77.0.5:" + std::to_string(after->p)))) << "the address under the code";
  windowShot("home-on-a-network");
  Phone phone(0x10770005);
  phone.pair(*after);
  EXPECT_TRUE(waitUntil([&] { return phone.gotPairAck(); })) << "a phone pairs with the new code";
  EXPECT_FALSE(app().exited());
}

// Phones on the LAN (192.168.77.20 and .21 beside the desktop's 192.168.77.10, all given to
// loopback here) name pictures at this machine written other ways, directly and through a redirect
// from a phone's own picture server. A server on every address of this machine counts what reaches
// it: nothing does, while the phone's own picture is fetched and drawn.
TEST_F(Journey, APhoneCannotSendTheDesktopToItsOwnAddresses) {
  ASSERT_TRUE(testing::inPrivateNetworkNamespace()) << "run inside scripts/in_netns.sh: the journey gives loopback addresses";
  constexpr uint32_t kMagenta = 0xFF00FF;
  testing::LoopbackAddress desktopLan("192.168.77.10"), phoneA("192.168.77.20"), phoneB("192.168.77.21");
  ASSERT_TRUE(desktopLan.added() && phoneA.added() && phoneB.added());
  PictureServer trap("0.0.0.0"), own("192.168.77.20");
  own.add("/me.png", "image/png", makePng(64, 64, kMagenta, 64));
  const std::string t = std::to_string(trap.port());
  own.addRedirect("/to-lan.png", "https://192.168.77.10:" + t + "/lan-redirected.png");
  own.addRedirect("/to-mapped.png", "https://[::ffff:127.0.0.1]:" + t + "/mapped-redirected.png");
  Home home = returningGuest();
  start(home);
  const int roomPort = sessionOnScreen(*this, "spellings-code").value_or(DsuPairingSession{}).p;
  ASSERT_GT(roomPort, 0);

  LoopbackPeer a("192.168.77.20"), b("192.168.77.21");
  const std::vector<std::pair<std::string, std::string>> named_ = {
      {"Mapped", "https://[::ffff:127.0.0.1]:" + t + "/mapped.png"},
      {"Hex", "https://[::ffff:7f00:1]:" + t + "/hex.png"},
      {"Lan", "https://192.168.77.10:" + t + "/lan.png"},
      {"LanMapped", "https://[::ffff:192.168.77.10]:" + t + "/lan-mapped.png"},
  };
  std::atomic<bool> ownToo{false};
  Announcer beacons([&] {
    for (const auto& [name, picture] : named_) {
      b.sendJson({{"t", "lan_beacon"}, {"id", "spelling-" + name}, {"n", name}, {"lp", b.port()}, {"av", picture}},
                 roomPort);
    }
    a.sendJson({{"t", "lan_beacon"}, {"id", "redirect-lan"}, {"n", "ToLan"}, {"lp", a.port()},
                {"av", own.url("/to-lan.png")}},
               roomPort);
    a.sendJson({{"t", "lan_beacon"}, {"id", "redirect-mapped"}, {"n", "ToMapped"}, {"lp", a.port()},
                {"av", own.url("/to-mapped.png")}},
               roomPort);
    if (ownToo) {
      a.sendJson({{"t", "lan_beacon"}, {"id", "own-picture"}, {"n", "Own"}, {"lp", a.port()}, {"av", own.url("/me.png")}},
                 roomPort);
    }
  });
  for (const char* name : {"Mapped", "Hex", "Lan", "LanMapped", "ToLan", "ToMapped"}) {
    ASSERT_TRUE(waitFor(named(name))) << name << " shows on the radar";
  }
  EXPECT_TRUE(waitUntil([&] { return own.requests("/to-lan.png") > 0 && own.requests("/to-mapped.png") > 0; }))
      << "the phone's own server is asked, and answers with a redirect";
  // The phone's own picture is fetched after all of those (the fetches take turns, in order).
  ownToo = true;
  ASSERT_TRUE(waitFor(named("Own")));
  EXPECT_TRUE(waitUntil([&] { return own.requests("/me.png") > 0; })) << "the phone's own http address is fetched";
  EXPECT_TRUE(waitUntil([&] { return countColour(windowImage("radar"), kMagenta) > 200; })) << "and drawn";
  EXPECT_FALSE(waitUntil([&] { return trap.connections() > 0; }, 3000))
      << trap.connections() << " connections reached a port of this machine";
  windowShot("radar_spellings");
}

// The count once it has not changed for `quietMs` (polled every 100 ms), or when `limit` is up.
long countOnceQuiet(const std::function<long()>& count, int quietMs, std::chrono::steady_clock::duration limit) {
  long last = count();
  auto quietSince = std::chrono::steady_clock::now();
  const auto end = quietSince + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long now = count();
    if (now != last) {
      last = now;
      quietSince = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(quietMs)) {
      break;
    }
  }
  return last;
}

// ---- 9a: a flood of announced pictures ----------------------------------------------------------------------------

// A phone that streams pad frames at 100 Hz, each carrying its number as the gyroscope's x (the
// room passes it on unchanged), so that an emulator can tell which ones it got.
class CountingPhone : public LoopbackPeer {
 public:
  explicit CountingPhone(uint32_t serverId) : serverId_(serverId) {}
  ~CountingPhone() override { stop(); }
  void pair(const DsuPairingSession& session, const std::string& name) {
    send(DsuPairingHandshakeCodec::buildMobilePairHelloPacket(session, serverId_, 0, port()), session.p);
    char device[16];
    std::snprintf(device, sizeof(device), "DSU-%08X", serverId_);
    sendJson({{"t", "join"}, {"k", session.sec}, {"id", device}, {"n", name}, {"seq", 1}}, session.p);
    streaming_ = true;
    thread_ = std::thread([this, port = session.p] {
      auto next = std::chrono::steady_clock::now();
      while (streaming_) {
        DsuPadState::Fields fields;
        fields.battery = 5;
        fields.connectionType = 2;
        fields.model = 2;
        fields.gyroscope = DsuVector3{static_cast<double>(sent_ + 1), 0, 0};
        send(DsuPacketBuilder::buildPadDataResponse(sent_ + 1, serverId_, 0, DsuPadState(fields)), port);
        ++sent_;
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    });
  }
  void stop() {
    streaming_ = false;
    if (thread_.joinable()) thread_.join();
  }
  uint32_t sent() const { return sent_; }

 private:
  uint32_t serverId_;
  std::atomic<bool> streaming_{false};
  std::atomic<uint32_t> sent_{0};
  std::thread thread_;
};

// An emulator subscribed to every slot of the room's DSU port, asking again twice a second.
class SubscribedEmulator : public LoopbackPeer {
 public:
  explicit SubscribedEmulator(int dsuPort)
      : asking_([this, dsuPort] {
          while (running_) {
            auto request = DsuPacketBuilder::buildClientPadDataRequest(0xE1E1);
            send(request, dsuPort);
            for (int i = 0; i < 10 && running_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~SubscribedEmulator() override {
    running_ = false;
    asking_.join();
  }
  // The frame numbers received per slot.
  std::map<int, std::set<uint64_t>> frames() {
    std::map<int, std::set<uint64_t>> out;
    countMatching([&](const std::vector<uint8_t>& d) {
      if (d.size() != dsu::kPadDataResponseSize) return false;
      const uint32_t type = uint32_t(d[16]) | uint32_t(d[17]) << 8 | uint32_t(d[18]) << 16 | uint32_t(d[19]) << 24;
      if (type != dsu::kTypePadData) return false;
      uint32_t bits = 0;
      for (int i = 3; i >= 0; --i) bits = bits << 8 | d[88 + static_cast<size_t>(i)];
      float number = 0;
      std::memcpy(&number, &bits, sizeof(number));
      out[d[20]].insert(static_cast<uint64_t>(number));
      return true;
    });
    return out;
  }

 private:
  std::atomic<bool> running_{true};
  std::thread asking_;
};

// A PNG whose pixels do not compress: about width × height × 3 bytes.
std::vector<uint8_t> noisePng(uint32_t width, uint32_t height, uint32_t seed) {
  std::vector<uint8_t> png = makePng(width, height, 0, 0);
  png.resize(8 + 25);  // the signature and the header chunk
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(height) * (width * 3 + 1));
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < width * 3; ++x) {
      seed = seed * 1103515245u + 12345u;
      raw.push_back(static_cast<uint8_t>(seed >> 24));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 0);
  packed.resize(size);
  const auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<uint8_t>(data.size() >> shift));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    const auto crc = crc32(0, typed.data(), static_cast<uInt>(typed.size()));
    for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<uint8_t>(crc >> shift));
  };
  chunk("IDAT", packed);
  chunk("IEND", {});
  return png;
}

uint64_t folderBytes(const std::string& dir) {
  uint64_t total = 0;
  if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(d)) {
      GStatBuf info{};
      gchar* path = g_build_filename(dir.c_str(), name, nullptr);
      if (g_stat(path, &info) == 0) total += static_cast<uint64_t>(info.st_size);
      g_free(path);
    }
    g_dir_close(d);
  }
  return total;
}

// Devices on the LAN flood the radar with pictures. (The program here has no LAN address, so the
// relay's device beacons, accepted only from phones on one of its networks, are flooded through the
// stand-in backend's channel in the command center's tests.)
TEST_F(Journey, AFloodOfAnnouncedPicturesStaysWithinTheCachesAndCostsTheRoomNoFrame) {
  constexpr uint32_t kMagenta = 0xFF00FF;
  constexpr int kSenders = 50, kBeaconsEach = 20, kBigPictures = 15;
  PictureServer server;
  server.add("/cora.png", "image/png", makePng(64, 64, kMagenta, 64));
  server.addPrefix("/flood/", "image/png", makePng(2000, 2000, 0x3366FF, 2000));  // 17 KB, 12 MB at full size
  server.addPrefix("/big/", "image/png", noisePng(2000, 1800, 7));                 // 11 MB
  Home home = returningGuest();
  start(home);
  const auto session = sessionOnScreen(*this, "pairing-code");
  ASSERT_TRUE(session);
  const std::string cacheDir = home.path() + "/cache/kestrune/images";

  // Two phones stream to an emulator, and Cora, a device nearby, shows her picture on the radar.
  SubscribedEmulator emulator(26760);
  CountingPhone aria(0xA0A0A0A1), bryn(0xB0B0B0B2);
  aria.pair(*session, "Aria");
  bryn.pair(*session, "Bryn");
  LoopbackPeer cora("127.0.0.2");
  Announcer coraBeacons([&] {
    cora.sendJson({{"t", "lan_beacon"}, {"id", "radar-cora"}, {"n", "Cora"}, {"lp", cora.port()},
                   {"av", server.url("/cora.png")}},
                  session->p);
  });
  ASSERT_TRUE(waitFor(named("Cora")));
  ASSERT_TRUE(waitUntil([&] { return countColour(windowImage("flood-before"), kMagenta) > 200; })) << "Cora's picture";
  ASSERT_TRUE(waitUntil([&] { return emulator.frames().size() == 2; })) << "both phones reach the emulator";
  const long before = app().residentKb();

  // 50 devices on the network announce a thousand pictures, a new one in every beacon; fifteen of
  // them name 11 MB pictures first.
  std::vector<std::unique_ptr<LoopbackPeer>> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(std::make_unique<LoopbackPeer>(("127.0.1." + std::to_string(10 + s)).c_str()));
  }
  const auto pathOf = [&](int s, int round) {
    const std::string name = "flood-" + std::to_string(s) + "-" + std::to_string(round) + ".png";
    return round == 0 && s >= kSenders - kBigPictures ? "/big/" + name : "/flood/" + name;
  };
  const auto pictureOf = [&](int s, int round) { return server.url(pathOf(s, round)); };
  // The devices whose picture they settle on was never asked for.
  const auto unfetched = [&] {
    std::vector<int> devices;
    for (int s = 0; s < kSenders; ++s) {
      if (server.requests(pathOf(s, 0)) == 0) devices.push_back(s);
    }
    return devices;
  };
  const auto beacon = [&](int s, const std::string& picture) {
    const std::string id = "flood-" + std::to_string(s);
    senders[static_cast<size_t>(s)]->sendJson({{"t", "lan_beacon"}, {"id", id}, {"n", id}, {"av", picture}},
                                              session->p);
  };
  const auto floodStart = std::chrono::steady_clock::now();
  for (int round = 0; round < kBeaconsEach; ++round) {
    for (int s = 0; s < kSenders; ++s) beacon(s, pictureOf(s, round));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Until the fetches are over: no new request for a few seconds.
  const auto fetchedSoFar = [&] { return server.requestsUnder("/flood/") + server.requestsUnder("/big/"); };
  const auto untilQuiet = [](const std::function<long()>& count, int quietMs) {
    return countOnceQuiet(count, quietMs, std::chrono::minutes(2));
  };
  {
    // Then each device settles on its first picture and beacons with it twice a second, as a phone
    // does: fifty pictures are on the radar and must be fetched, the fifteen large ones among them.
    // A loaded machine may take seconds over the large ones: the devices beacon until each has had
    // its picture fetched (or three minutes have passed), and then until no new request comes.
    Announcer settled([&] {
      for (int s = 0; s < kSenders; ++s) beacon(s, pictureOf(s, 0));
    });
    waitUntil([&] { return unfetched().empty(); }, 180'000);
    untilQuiet(fetchedSoFar, 5000);
    EXPECT_TRUE(waitUntil([&] { return countColour(windowImage("flood-settled"), 0x3366FF) > 200; }))
        << "the radar shows the devices' pictures";
  }
  // The radar lets the flood's devices go 7.5 s after their last beacon.
  EXPECT_TRUE(waitUntil([&] { return !find(nameStartsWith("flood-")); }, 240'000)) << "the flood leaves the radar";
  const int fetched = static_cast<int>(untilQuiet(fetchedSoFar, 5000));
  const double floodSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
  const long peak = app().peakResidentKb();
  const uint64_t disk = folderBytes(cacheDir);
  std::printf("[  JOURNEY ] %d pictures fetched in %.1f s; memory %ld KiB at start, peak %+ld KiB, now %+ld KiB; "
              "disk cache %llu KiB\n",
              fetched, floodSeconds, before, peak - before, app().residentKb() - before,
              static_cast<unsigned long long>(disk / 1024));

  const std::vector<int> missing = unfetched();
  EXPECT_TRUE(missing.empty()) << "every device's picture was fetched" << [&] {
    // Each device left out, with the requests for each of its other pictures.
    std::string told = "; not fetched:";
    for (int s : missing) {
      told += " " + std::to_string(s) + " (";
      for (int round = 1; round < kBeaconsEach; ++round) told += std::to_string(server.requests(pathOf(s, round)));
      told += ")";
    }
    return told + "; connections that brought no request in time: " + std::to_string(server.requests(""));
  }();
  EXPECT_LE(fetched, kSenders * 6 + 1) << "each address may have only a few new pictures fetched a minute";
  // Two announced pictures are fetched at a time, each holding its answer (up to 11 MB here) until
  // it is decoded, row by row, straight to the 128 x 128 it is kept at; the radar rebuilds only
  // the card that changed. Measured: +16 MB at the peak (the program at 134 MB), +4 MB after; the
  // same flood took +100 to +103 MB before those changes.
  EXPECT_LT(peak - before, 64 * 1024) << "memory grew by more than 64 MB";
  EXPECT_LE(disk, 64ull * 1024 * 1024) << "the disk cache passed its cap";
  EXPECT_TRUE(find(named("Cora"))) << "Cora is still on the radar";
  EXPECT_TRUE(waitUntil([&] { return countColour(windowImage("flood-after"), kMagenta) > 200; }))
      << "with her picture";

  aria.stop();
  bryn.stop();
  untilQuiet([&] {
    long n = 0;
    for (const auto& [slot, numbers] : emulator.frames()) n += static_cast<long>(numbers.size());
    return n;
  }, 1000);
  std::set<uint64_t> lastFrames;
  for (const auto& [slot, numbers] : emulator.frames()) {
    ASSERT_FALSE(numbers.empty());
    const uint64_t first = *numbers.begin(), last = *numbers.rbegin();
    lastFrames.insert(last);
    std::printf("[  JOURNEY ] slot %d: frames %llu to %llu, %zu received\n", slot, static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(last), numbers.size());
    EXPECT_EQ(numbers.size(), last - first + 1) << "slot " << slot << " lost frames";
  }
  EXPECT_EQ(lastFrames, (std::set<uint64_t>{aria.sent(), bryn.sent()})) << "every phone's last frame arrived";
}

// w x h pixels of RGB noise.
std::vector<uint8_t> noiseRgb(int w, int h, uint32_t seed) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (auto& byte : rgb) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return rgb;
}

std::vector<uint8_t> interlacedPngOf(const std::vector<uint8_t>& rgb, int w, int h) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* into = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        into->insert(into->end(), data, data + n);
      },
      nullptr);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * w * 3);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A GIF of the pixels in a 6 x 6 x 6 colour cube.
std::vector<uint8_t> gifOf(const std::vector<uint8_t>& rgb, int w, int h) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out,
                              [](GifFileType* g, const GifByteType* data, int n) {
                                auto* into = static_cast<std::vector<uint8_t>*>(g->UserData);
                                into->insert(into->end(), data, data + n);
                                return n;
                              },
                              &error);
  ColorMapObject* colours = GifMakeMapObject(256, nullptr);
  for (int i = 0; i < 256; ++i) {
    const int cube = std::min(i, 215);
    colours->Colors[i] = {static_cast<GifByteType>(cube / 36 * 51), static_cast<GifByteType>(cube / 6 % 6 * 51),
                          static_cast<GifByteType>(cube % 6 * 51)};
  }
  EGifPutScreenDesc(gif, w, h, 8, 0, colours);
  EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> line(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      const auto level = [](uint8_t v) { return (v + 25) / 51; };
      line[static_cast<size_t>(x)] = static_cast<GifPixelType>(level(p[0]) * 36 + level(p[1]) * 6 + level(p[2]));
    }
    EGifPutLine(gif, line.data(), w);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(colours);
  return out;
}

std::vector<uint8_t> webpOf(const std::vector<uint8_t>& rgb, int w, int h, bool lossless) {
  uint8_t* encoded = nullptr;
  const size_t size = lossless ? WebPEncodeLosslessRGB(rgb.data(), w, h, w * 3, &encoded)
                               : WebPEncodeRGB(rgb.data(), w, h, w * 3, 80, &encoded);
  std::vector<uint8_t> out(encoded, encoded + size);
  WebPFree(encoded);
  return out;
}

// An HTTP server on loopback whose every answer declares `size` bytes (a PNG signature, then
// nothing of a picture) and sends them slowly, a step every 100 ms, each connection on its own
// thread.
class DrippingServer {
 public:
  DrippingServer(size_t size, size_t step) : size_(size), step_(step) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(fd_, 16);
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DrippingServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& t : answers_) t.join();
    close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++requests_;
      answers_.emplace_back([this, client] {
        char buffer[4096];
        pollfd c{client, POLLIN, 0};
        if (poll(&c, 1, 2000) > 0) (void)recv(client, buffer, sizeof(buffer), 0);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                 std::to_string(size_) + "\r\nConnection: close\r\n\r\n";
        bool ok = send(client, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
        std::vector<uint8_t> chunk(step_, 0x5A);
        const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::memcpy(chunk.data(), signature, sizeof(signature));
        for (size_t sent = 0; ok && sent < size_ && !stop_; sent += step_) {
          const size_t n = std::min(step_, size_ - sent);
          ok = send(client, chunk.data(), n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        close(client);
      });
    }
  }
  size_t size_, step_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
  std::vector<std::thread> answers_;
};

// Fifty devices announce 2048 x 2048 pictures of noise (as large as a device may announce) in
// every format the picture cache accepts, a new one in most beacons, and five of them a 16 MiB
// answer that drips for seconds: each picture is decoded in a picture helper to the 128 x 128 it is
// kept at, so the program's memory grows by little more than the answers being fetched. The helpers
// are watched too: their count and their peak together are printed.
TEST_F(Journey, AFloodOfNoisePicturesInEveryFormatStaysWithin64MB) {
  constexpr int kSenders = 50, kBeaconsEach = 6, kSide = 2048, kDripping = 5;
  const std::vector<uint8_t> noise = noiseRgb(kSide, kSide, 5);
  PictureServer server;
  const std::vector<std::string> formats = {"/ipng/", "/gif/", "/webp/", "/lwebp/"};
  server.addPrefix("/ipng/", "image/png", interlacedPngOf(noise, kSide, kSide));
  server.addPrefix("/gif/", "image/gif", gifOf(noise, kSide, kSide));
  server.addPrefix("/webp/", "image/webp", webpOf(noise, kSide, kSide, false));
  server.addPrefix("/lwebp/", "image/webp", webpOf(noise, kSide, kSide, true));
  DrippingServer dripping(16u << 20, 256u << 10);
  constexpr uint32_t kMagenta = 0xFF00FF;
  server.add("/cora.png", "image/png", makePng(64, 64, kMagenta, 64));
  Home home = returningGuest();
  start(home);
  const auto session = sessionOnScreen(*this, "pairing-code");
  ASSERT_TRUE(session);
  // Cora, a device nearby, shows her picture on the radar before the flood.
  LoopbackPeer cora("127.0.0.2");
  Announcer coraBeacons([&] {
    cora.sendJson({{"t", "lan_beacon"}, {"id", "radar-cora"}, {"n", "Cora"}, {"lp", cora.port()},
                   {"av", server.url("/cora.png")}},
                  session->p);
  });
  ASSERT_TRUE(waitFor(named("Cora")));
  ASSERT_TRUE(waitUntil([&] { return countColour(windowImage("noise-before"), kMagenta) > 200; })) << "Cora's picture";
  const long before = app().residentKb();

  std::vector<std::unique_ptr<LoopbackPeer>> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(std::make_unique<LoopbackPeer>(("127.0.1." + std::to_string(10 + s)).c_str()));
  }
  const auto pictureOf = [&](int s, int round) {
    const std::string name = "noise-" + std::to_string(s) + "-" + std::to_string(round);
    if (round == 0 && s < kDripping) return dripping.url("/drip/" + name + ".png");
    return server.url(formats[static_cast<size_t>(s + round) % formats.size()] + name);
  };
  const auto beacon = [&](int s, const std::string& picture) {
    const std::string id = "noise-" + std::to_string(s);
    senders[static_cast<size_t>(s)]->sendJson({{"t", "lan_beacon"}, {"id", id}, {"n", id}, {"av", picture}},
                                              session->p);
  };
  const auto fetched = [&] {
    long n = dripping.requests();
    for (const auto& f : formats) n += server.requestsUnder(f);
    return n;
  };
  const auto untilQuiet = [&](int quietMs) { return countOnceQuiet(fetched, quietMs, std::chrono::minutes(3)); };
  testing::ChildProcessWatch helpers(app().pid(), "kestrune-picture-decode");
  const auto floodStart = std::chrono::steady_clock::now();
  for (int round = 0; round < kBeaconsEach; ++round) {
    for (int s = 0; s < kSenders; ++s) beacon(s, pictureOf(s, round));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  long count = 0;
  {
    // Then each device beacons its last picture twice a second, as a phone does, until as many
    // pictures as devices have been asked for (a loaded machine may start late) and no new request
    // comes.
    Announcer settled([&] {
      for (int s = 0; s < kSenders; ++s) beacon(s, pictureOf(s, kBeaconsEach - 1));
    });
    waitUntil([&] { return fetched() >= kSenders; }, 180'000);
    count = untilQuiet(15000);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
  EXPECT_TRUE(waitUntil([&] { return helpers.running() == 0; }, 10000)) << "the last helpers end";
  helpers.stop();
  const long peak = app().peakResidentKb();
  std::printf("[  JOURNEY ] %ld noise pictures fetched in %.1f s (interlaced PNG %d, GIF %d, WebP %d, lossless WebP %d, "
              "dripping %d); memory %ld KiB at start, program peak %+ld KiB, now %+ld KiB; %d helpers (at most %d at "
              "once), their peak together %ld KiB\n",
              count, seconds, server.requestsUnder("/ipng/"), server.requestsUnder("/gif/"),
              server.requestsUnder("/webp/"), server.requestsUnder("/lwebp/"), dripping.requests(), before,
              peak - before, app().residentKb() - before, helpers.seen(), helpers.mostAtOnce(), helpers.peakResidentKb());
  EXPECT_GE(count, kSenders) << "the devices' pictures were fetched";
  EXPECT_GE(helpers.seen(), 1) << "the pictures were decoded in helpers";
  // The program's own growth is held to the bound; the helpers' is printed (each is held by its own
  // memory limit, and two at most run at once).
  EXPECT_LT(peak - before, 64 * 1024) << "memory grew by more than 64 MB";
  EXPECT_TRUE(find(nameStartsWith("noise-"))) << "the devices are on the radar";
}

// ---- 9b: card backgrounds from the backend's storage ----------------------------------------------------------------------

// Whether a pixel of a card is its background picture of colour `rgb` seen through the card's
// darkening gradient: the same hue, darker.
bool tintedLike(uint32_t pixel, uint32_t rgb) {
  const auto channel = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
  const int r = channel(pixel, 16), g = channel(pixel, 8), b = channel(pixel, 0);
  const int wr = channel(rgb, 16), wg = channel(rgb, 8), wb = channel(rgb, 0);
  const int brightest = std::max({r, g, b});
  if (brightest < 30) return false;
  // each channel in the picture's proportion, within a few steps of the screen's rounding
  const int want = std::max({wr, wg, wb});
  return std::abs(r - wr * brightest / want) <= 12 && std::abs(g - wg * brightest / want) <= 12 &&
         std::abs(b - wb * brightest / want) <= 12;
}

// The pixels of one screen row from x to x + width, read in one go.
std::vector<uint32_t> screenRow(int x, int y, int width) {
  const auto image = grabScreen(Rect{x, y, width, 1});
  return image ? image->pixels : std::vector<uint32_t>{};
}

// Whether the card whose name line is `name` shows a picture of colour `rgb`: along that line,
// where no letter is drawn, most pixels are the picture.
bool cardShows(const Node& name, uint32_t rgb) {
  const auto row = screenRow(name.box.x, name.box.centerY(), name.box.width);
  const long hits = std::count_if(row.begin(), row.end(), [&](uint32_t p) { return tintedLike(p, rgb); });
  return !row.empty() && hits * 2 > static_cast<long>(row.size());
}

// The backend's background catalogue: one user background, "row-7", whose picture is the storage
// folder's neon.png.
void serveNeonCatalogue(PictureServer& backend, const std::string& storage) {
  const std::string catalogue = nlohmann::json::array({{{"id", "row-7"}, {"slug", "neon"}, {"title", "Neon"},
                                                         {"image_url", backend.url(storage + "neon.png")},
                                                         {"is_official", false}, {"is_public", true},
                                                         {"sort_order", 7}}})
                                    .dump();
  backend.add("/rest/v1/rpc/rpc_list_profile_backgrounds", "application/json",
              std::vector<uint8_t>(catalogue.begin(), catalogue.end()));
}

TEST_F(Journey, SlotCardsShowTheirBackgroundPicturesFromTheBackend) {
  constexpr uint32_t kOrange = 0xFF8000, kMagenta = 0xFF00FF;
  const std::string storage = "/storage/v1/object/public/profile-backgrounds/users/u1/";
  PictureServer backend;
  backend.add(storage + "banner.png", "image/png", makePng(96, 32, kOrange, 32));
  backend.add(storage + "neon.png", "image/png", makePng(96, 32, kMagenta, 32));
  serveNeonCatalogue(backend, storage);
  // The desktop user's appearance as an earlier run kept it: the banner as a path on the backend's
  // storage, which means something only under the backend's address.
  Home home = returningGuest();
  home.writeRecord("SettingsCubit", {{"playerDisplayName", "Deniz"},
                                     {"playerBannerUrl", storage + "banner.png"},
                                     {"playerCardBackgroundId", "row-7"}});
  start(home, {}, {{"KESTRUNE_BACKEND_URL", backend.url("")}, {"KESTRUNE_BACKEND_KEY", "journey-public-key"}});
  const int roomPort = sessionOnScreen(*this, "backgrounds-code").value_or(DsuPairingSession{}).p;
  ASSERT_GT(roomPort, 0);

  // A phone on the network whose card background is the catalogue's custom one, known by its id.
  LoopbackPeer zoe;
  Announcer beacons([&] {
    zoe.sendJson({{"t", "lan_beacon"}, {"id", "radar-zoe"}, {"n", "Zoe"}, {"lp", zoe.port()}, {"bg", "row-7"}},
                 roomPort);
  });
  auto pill = waitFor(named("Zoe"));
  ASSERT_TRUE(pill) << "the phone shows on the radar";
  EXPECT_TRUE(waitUntil([&] { return cardShows(*find(named("Zoe")), kMagenta); }))
      << "the pill shows the catalogue's picture for its id";

  // Player 1 is the desktop user's own card; it shows a picture once a phone plays on it.
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.addDemoPlayer")));
  EXPECT_TRUE(waitUntil([&] {
    auto me = find(named("Deniz"));
    return me && cardShows(*me, kOrange);
  })) << "player 1's card shows the stored banner, fetched under the backend's address";
  EXPECT_GT(backend.requests(storage + "banner.png"), 0);
  windowShot("card_backgrounds");
}

// A phone on player 1 changes its card to the catalogue's custom background while the catalogue
// has not come (the backend does not list it yet). Its id names no picture then: the stored banner
// must not become the default preset's picture, which would hide the right one for good. When the
// catalogue comes (asked again when the user opens the profile page), the banner is the custom one.
TEST_F(Journey, APhonesCustomCardBeforeTheCatalogueGetsItsOwnPicture) {
  const std::string storage = "/storage/v1/object/public/profile-backgrounds/users/u1/";
  PictureServer backend;
  backend.add(storage + "neon.png", "image/png", makePng(96, 32, 0xFF00FF, 32));
  Home home = returningGuest();
  start(home, {}, {{"KESTRUNE_BACKEND_URL", backend.url("")}, {"KESTRUNE_BACKEND_KEY", "journey-public-key"}});
  const auto session = sessionOnScreen(*this, "custom-card-code");
  ASSERT_TRUE(session);

  Phone phone(0x5151C0DE);
  phone.pair(*session);
  const nlohmann::json join = {{"t", "join"}, {"k", session->sec}, {"id", "DSU-5151C0DE"}, {"n", "Zoe"}, {"seq", 1}};
  phone.sendJson(join, session->p);
  ASSERT_TRUE(waitFor(named("Zoe")));
  nlohmann::json again = join;
  again["bg"] = "row-7";
  again["seq"] = 2;
  phone.sendJson(again, session->p);
  ASSERT_TRUE(waitUntil([&] { return home.record("SettingsCubit").value("playerCardBackgroundId", "") == "row-7"; }))
      << home.record("SettingsCubit");
  const auto banner = [&] {
    const auto record = home.record("SettingsCubit");
    return record.is_object() && record.contains("playerBannerUrl") && record["playerBannerUrl"].is_string()
               ? record["playerBannerUrl"].get<std::string>()
               : std::string();
  };
  EXPECT_EQ(banner().find("/official/"), std::string::npos) << "a preset's picture was kept: " << banner();

  serveNeonCatalogue(backend, storage);
  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabSettings")));
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catProfile")));
  EXPECT_TRUE(waitUntil([&] { return banner() == backend.url(storage + "neon.png"); })) << "banner: " << banner();
  windowShot("custom_card_before_catalogue");
}

// ---- 9c: other accounts' backgrounds that name this machine -----------------------------------------------------------

// Other accounts list public backgrounds whose pictures are on this machine (plain http and TLS to
// loopback, IPv4 written as IPv6), one of them claiming to be official; the user's own banner and
// card background are another account's address whose row was deleted since: opening Settings >
// Profile & Account lists the tiles and sends nothing there, while the picture of the list that is
// on the backend's own storage is fetched.
TEST_F(Journey, OtherAccountsBackgroundsOnThisMachineDrawNoConnection) {
  const std::string storage = "/storage/v1/object/public/profile-backgrounds/users/u2/";
  PictureServer backend, probe;
  backend.add(storage + "neon.png", "image/png", makePng(96, 32, 0xFF00FF, 32));
  probe.add("/a.png", "image/png", makePng(96, 32, 0x00FF00, 32));
  const std::string port = std::to_string(probe.port());
  const auto row = [](const std::string& id, const std::string& title, const std::string& image) {
    return nlohmann::json{{"id", id},           {"slug", id},          {"title", title},    {"image_url", image},
                          {"owner_id", "u2"},   {"is_official", false}, {"is_public", true}, {"sort_order", 100}};
  };
  const std::string catalogue = nlohmann::json::array({row("probe-a", "Probe A", probe.url("/a.png")),
                                                       row("probe-b", "Probe B", "https://127.0.0.1:" + port + "/b.png"),
                                                       row("probe-c", "Probe C", "http://[::ffff:127.0.0.1]:" + port + "/c.png"),
                                                       [&] {
                                                         auto claim = row("probe-d", "Cyber Nebula", probe.url("/d.png"));
                                                         claim["is_official"] = true;  // a claim, not an origin
                                                         return claim;
                                                       }(),
                                                       row("neon", "Neon", backend.url(storage + "neon.png"))})
                                    .dump();
  backend.add("/rest/v1/rpc/rpc_list_profile_backgrounds", "application/json",
              std::vector<uint8_t>(catalogue.begin(), catalogue.end()));
  Home home = returningGuest();
  home.writeRecord("SettingsCubit", {{"playerDisplayName", "Deniz"},
                                     {"playerBannerUrl", probe.url("/kept.png")},
                                     {"playerCardBackgroundId", probe.url("/kept.png")}});
  start(home, {}, {{"KESTRUNE_BACKEND_URL", backend.url("")}, {"KESTRUNE_BACKEND_KEY", "journey-public-key"}});
  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabSettings")));
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catProfile")));
  ASSERT_TRUE(waitFor(named("Probe C"))) << "the other accounts' tiles are listed";
  EXPECT_TRUE(waitUntil([&] { return backend.requests(storage + "neon.png") > 0; }))
      << "the picture on the backend's own storage is fetched";
  // The page's pictures were all asked for with the list's; a connection to the probe would come
  // within moments of the backend's.
  EXPECT_FALSE(waitUntil([&] { return probe.connections() > 0; }, 3000))
      << "connections made to this machine for other accounts' pictures: " << probe.connections();
  windowShot("strangers_backgrounds");
}

// ---- 10: the light theme, live ----------------------------------------------------------------------------------------

// How the settings record stores the light theme (system 0, light 1, dark 2).
constexpr int kLightThemeMode = 1;

double luminance(uint32_t rgb) {
  return (0.2126 * ((rgb >> 16) & 0xFF) + 0.7152 * ((rgb >> 8) & 0xFF) + 0.0722 * (rgb & 0xFF)) / 255.0;
}

TEST_F(Journey, TheLightThemeAppliesLive) {
  Home home = returningGuest();
  start(home, {"--location", "/settings"});
  ASSERT_FALSE(app().window().empty());
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catAppearance")));
  auto light = waitFor(named(catalogueText("en", "desktop.themeLight")));
  ASSERT_TRUE(light);
  const Rect window = app().geometry();
  // A spot of bare window background: the bottom right corner.
  const int x = window.x + window.width - 6, y = window.y + window.height - 6;
  ASSERT_LT(luminance(pixelAt(x, y).value_or(0xFFFFFF)), 0.3) << "dark out of the box";
  click(light->box);
  EXPECT_TRUE(waitUntil([&] { return luminance(pixelAt(x, y).value_or(0)) > 0.7; })) << "light without a restart";
  EXPECT_TRUE(waitUntil([&] { return home.record("SettingsCubit").value("themeMode", -1) == kLightThemeMode; }))
      << home.record("SettingsCubit");
  // The focus ring in the light theme: in the light palette's ring colour around the control Tab
  // reached (once the focus has left the control that had it: read at once, the tree may still
  // tell the control from before the key).
  auto focused = tabFrom(nullptr);
  ASSERT_TRUE(focused);
  const uint32_t ring = AppColors::light().cyan.value & 0xFFFFFF;
  EXPECT_TRUE(waitUntil([&] {
    const auto image = grabScreen(Rect{focused->box.x - 6, focused->box.y - 6, focused->box.width + 12, focused->box.height + 12});
    return image && countColour(*image, ring) > 40;
  })) << "no ring around " << *focused;
  windowShot("focus-ring-light");
  ASSERT_TRUE(clickText("Sign In / Create Account"));
  EXPECT_TRUE(waitFor(named(catalogueText("en", "auth.accountsUnavailableTitle"))));
  windowShot("sign-in-without-accounts-light");
}

// The focus ring in every density and both themes: around each control Tab reaches on the
// appearance settings and on the home, the ring shows on all four sides (nothing around the control
// clips it). One window of each is kept as a picture for a person to look at.
TEST_F(Journey, TheFocusRingShowsWholeInEveryDensityAndBothThemes) {
  for (const char* density : {"compact", "comfortable", "handheld"}) {
    for (const int themeMode : {2, kLightThemeMode}) {
      const std::string name = std::string("focus-ring-") + density + (themeMode == kLightThemeMode ? "-light" : "-dark");
      SCOPED_TRACE(name);
      Home home = returningGuest();
      home.writeRecord("SettingsCubit", {{"themeMode", themeMode}});
      home.writeRecord("WindowCubit", {{"uiDensity", density}, {"windowWidth", 1080}, {"windowHeight", 680},
                                       {"isMaximized", false}});
      start(home, {"--location", "/settings"});
      ASSERT_TRUE(clickText(catalogueText("en", "desktop.catAppearance")));
      const uint32_t ring = (themeMode == kLightThemeMode ? AppColors::light() : AppColors::dark()).cyan.value & 0xFFFFFF;
      const Rect window = app().geometry();
      int looked = 0;
      std::optional<Node> last;
      for (int i = 0; i < 14; ++i) {
        // The control the focus moved to: the focus asked for at once may still be the one before
        // the key, which is no longer ringed.
        auto now = tabFrom(last ? &*last : nullptr);
        ASSERT_TRUE(now) << "nothing has the focus after Tab " << i + 1;
        last = now;
        const Rect box = now->box;
        // A text field shows its focus by its frame and caret; a control off the page's view is
        // not looked at.
        if (now->role == "text" || now->role == "password text" || box.width < 8 || box.height < 8 ||
            box.x - 6 < window.x || box.y - 6 < window.y || box.x + box.width + 6 > window.x + window.width ||
            box.y + box.height + 6 > window.y + window.height) {
          continue;
        }
        // Ring pixels in a band along each side, away from the corners, waited for up to the common
        // deadline: the focus is told before the frame that draws its ring, which a loaded machine
        // may paint seconds later.
        constexpr int m = 6, band = 10;
        std::array<long, 4> sides{};
        waitUntil(
            [&] {
              const auto image = grabScreen(Rect{box.x - m, box.y - m, box.width + 2 * m, box.height + 2 * m});
              if (!image) return false;
              sides = {};
              const int w = image->area.width, h = image->area.height;
              for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                  if (image->at(x, y) != ring) continue;
                  const bool midX = x > w / 4 && x < w - w / 4, midY = y > h / 4 && y < h - h / 4;
                  if (y < band && midX) ++sides[0];
                  if (x >= w - band && midY) ++sides[1];
                  if (y >= h - band && midX) ++sides[2];
                  if (x < band && midY) ++sides[3];
                }
              }
              return std::all_of(sides.begin(), sides.end(), [](long n) { return n > 0; });
            });
        // One ring not whole is enough: each waits the common deadline, and a fault that clips them
        // all would keep the journey past its own.
        ASSERT_TRUE(std::all_of(sides.begin(), sides.end(), [](long n) { return n > 0; }))
            << "Tab " << i + 1 << ": ring pixels top " << sides[0] << ", right " << sides[1] << ", bottom " << sides[2]
            << ", left " << sides[3] << " around " << *now;
        if (++looked == 3) windowShot(name);
      }
      EXPECT_GE(looked, 4) << "Tab reached few controls to look at";
      app_.reset();
    }
  }
}

// ---- rings on GTK's own switches and sliders -------------------------------------------------------

// Ring pixels of colour `ring` in a band along each side of `box` (top, right, bottom, left), away
// from the corners, in a screenshot of the box and 6 pixels around it.
std::array<long, 4> ringPixelsOnEachSide(const Rect& box, uint32_t ring) {
  constexpr int m = 6, band = 10;
  std::array<long, 4> sides{};
  const auto image = grabScreen(Rect{box.x - m, box.y - m, box.width + 2 * m, box.height + 2 * m});
  if (!image) return sides;
  const int w = image->area.width, h = image->area.height;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (image->at(x, y) != ring) continue;
      const bool midX = x > w / 4 && x < w - w / 4, midY = y > h / 4 && y < h - h / 4;
      if (y < band && midX) ++sides[0];
      if (x >= w - band && midY) ++sides[1];
      if (y >= h - band && midX) ++sides[2];
      if (x < band && midY) ++sides[3];
    }
  }
  return sides;
}

// The ring of colour `ring` whole round `node`: at least 4 ring pixels on each side, waited for
// (the focus is told before the frame that draws its ring).
::testing::AssertionResult wholeRingAround(const Node& node, uint32_t ring) {
  std::array<long, 4> sides{};
  const auto whole = [&] { return std::all_of(sides.begin(), sides.end(), [](long n) { return n >= 4; }); };
  waitUntil([&] {
    sides = ringPixelsOnEachSide(node.box, ring);
    return whole();
  });
  if (whole()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "ring pixels top " << sides[0] << ", right " << sides[1] << ", bottom "
                                       << sides[2] << ", left " << sides[3] << " around " << node;
}

// The two themes a ring is looked at in: each case's screenshot name and the ring's colour, and
// the look a home is given for it (the theme, the comfortable density, a 1080x680 window).
struct RingTheme {
  int mode;
  std::string name;
  uint32_t ring;
};
std::vector<RingTheme> ringThemes(const std::string& prefix) {
  std::vector<RingTheme> themes;
  for (const int mode : {2, kLightThemeMode}) {
    const bool light = mode == kLightThemeMode;
    themes.push_back({mode, prefix + (light ? "light" : "dark"),
                      (light ? AppColors::light() : AppColors::dark()).cyan.value & 0xFFFFFF});
  }
  return themes;
}
void giveRingLook(Home& home, const RingTheme& theme) {
  home.writeRecord("SettingsCubit", {{"themeMode", theme.mode}});
  home.writeRecord("WindowCubit", {{"uiDensity", "comfortable"}, {"windowWidth", 1080}, {"windowHeight", 680},
                                   {"isMaximized", false}});
}

// The switches and sliders of the sensor settings show the same ring as every other control, whole
// on all four sides, in both themes (they showed only GTK's faint dotted line on the knob or the
// thin track).
TEST_F(Journey, SwitchesAndSlidersShowTheRingInBothThemes) {
  for (const RingTheme& theme : ringThemes("switch-slider-ring-")) {
    const std::string& name = theme.name;
    SCOPED_TRACE(name);
    Home home = returningGuest();
    giveRingLook(home, theme);
    start(home, {"--location", "/settings"});
    ASSERT_TRUE(clickText(catalogueText("en", "desktop.catSensors")));
    ASSERT_TRUE(waitSteady({named(catalogueText("en", "desktop.gyroTitle"))})) << "the sensor settings";
    const uint32_t ring = theme.ring;
    const Rect window = app().geometry();
    int switches = 0, sliders = 0;
    std::optional<Node> last;
    for (int i = 0; i < 30 && (switches < 2 || sliders < 2); ++i) {
      auto now = tabFrom(last ? &*last : nullptr);
      ASSERT_TRUE(now) << "nothing has the focus after Tab " << i + 1;
      last = now;
      const bool isSwitch = now->role == "toggle button" || now->role == "switch";
      const bool isSlider = now->role == "slider";
      const Rect box = now->box;
      if ((!isSwitch && !isSlider) || box.x - 6 < window.x || box.y - 6 < window.y ||
          box.x + box.width + 6 > window.x + window.width || box.y + box.height + 6 > window.y + window.height) {
        continue;
      }
      EXPECT_TRUE(wholeRingAround(*now, ring));
      ++(isSwitch ? switches : sliders);
      if (switches + sliders == 1) windowShot(name);
    }
    EXPECT_GE(switches, 2) << "Tab reached few switches to look at";
    EXPECT_GE(sliders, 2) << "Tab reached few sliders to look at";
    app_.reset();
  }
}

// Every control Tab reaches in every settings section is drawn whole with its ring, in the
// smallest window in each density and in a large handheld one: a 40-pixel band in the pane's colour
// covered the pane's edge where more content lay past it, and "Check for Updates", "Start Wizard"
// and the last sensor switch took the focus unseen under it. Checked by the pixels of the screen, as
// the tree placed those controls inside the pane.
std::optional<std::string> focusOutsideWindow(Journey& journey, const Node& focused);
void Journey::everySettingsControlDrawnWhole(const std::string& density, int width, int height) {
  const uint32_t ring = AppColors::dark().cyan.value & 0xFFFFFF;
  const auto text = [](const std::string& key) { return catalogueText("en", key); };
  {
    SCOPED_TRACE(density + " " + std::to_string(width) + "x" + std::to_string(height));
    Home home = returningGuest();
    home.writeRecord("SettingsCubit", {{"themeMode", 2}});
    home.writeRecord("WindowCubit", {{"uiDensity", density}, {"windowWidth", width}, {"windowHeight", height},
                                     {"isMaximized", false}});
    start(home, {"--location", "/settings"});
    for (const char* section : {"desktop.catProfile", "desktop.catNetwork", "desktop.catAppearance",
                                "desktop.catSensors", "desktop.catController", "desktop.catPermissions"}) {
      SCOPED_TRACE(section);
      ASSERT_TRUE(clickText(text(section)));
      ASSERT_TRUE(waitSteady({named(text(section))})) << "the section shows and settles";
      std::optional<Node> first, last;
      int looked = 0;
      for (int press = 1; press <= 80; ++press) {
        const std::optional<Node> now = tabFrom(last ? &*last : nullptr);
        ASSERT_TRUE(now) << "nothing has the focus after Tab " << press;
        last = now;
        if (first && now->id == first->id) break;  // round
        if (!first) first = now;
        // A text field shows its focus by its frame and caret: only its place is looked at.
        const bool field = now->role == "text" || now->role == "password text";
        // The focused control as the tree places it once the pane has scrolled to it, and the
        // ring's pixels round that place; waited for together, as a loaded machine paints late.
        std::optional<Node> at = now;
        std::array<long, 4> sides{};
        const bool whole = waitUntil([&] {
          // (no key is pressed meanwhile: whatever has the focus now is what Tab reached)
          if (auto again = AccessibilityTree::focused(app().pid())) at = again;
          if (field) return at->box.width > 0 && at->box.height > 0;
          sides = ringPixelsOnEachSide(at->box, ring);
          return std::all_of(sides.begin(), sides.end(), [](long n) { return n >= 4; });
        });
        // One control not drawn is enough: each waits the common deadline.
        ASSERT_TRUE(whole) << "Tab " << press << ": ring pixels top " << sides[0] << ", right " << sides[1]
                           << ", bottom " << sides[2] << ", left " << sides[3] << " around " << *at;
        const auto outside = focusOutsideWindow(*this, *at);
        ASSERT_FALSE(outside) << "Tab " << press << ": " << *outside;
        ++looked;
      }
      EXPECT_GE(looked, 3) << "Tab reached few controls to look at";
      windowShot("settings-rings-" + density + "-" + std::to_string(width) + "-" + section);
    }
    app_.reset();
  }
}
TEST_F(Journey, EveryControlTabReachesInTheSettingsIsDrawnWholeWithItsRingInCompact) {
  everySettingsControlDrawnWhole("compact", 800, 520);
}
TEST_F(Journey, EveryControlTabReachesInTheSettingsIsDrawnWholeWithItsRingInComfortable) {
  everySettingsControlDrawnWhole("comfortable", 800, 520);
}
TEST_F(Journey, EveryControlTabReachesInTheSettingsIsDrawnWholeWithItsRingInHandheld) {
  everySettingsControlDrawnWhole("handheld", 800, 520);
}
TEST_F(Journey, EveryControlTabReachesInTheSettingsIsDrawnWholeWithItsRingInALargeHandheldWindow) {
  everySettingsControlDrawnWhole("handheld", 1280, 800);
}

// The theme studio's Import .kttheme field shows the same ring as every other control, whole on
// all four sides of its frame, in both themes (it showed its focus only by the frame's accent
// colour), and Tab leaves it and comes back (a text view would keep Tab as a typed character).
TEST_F(Journey, TheThemeImportFieldShowsTheRingInBothThemes) {
  for (const RingTheme& theme : ringThemes("theme-import-field-ring-")) {
    const std::string& name = theme.name;
    SCOPED_TRACE(name);
    Home home = returningGuest();
    giveRingLook(home, theme);
    start(home, {"--location", "/layout-studio"});
    ASSERT_TRUE(clickText(catalogueText("en", "layoutStudio.themeAndShellBtn")));
    ASSERT_TRUE(waitSteady({named(catalogueText("en", "cockpitThemes.studioImportBtn"))})) << "the studio opens";
    ASSERT_TRUE(clickText(catalogueText("en", "cockpitThemes.studioImportBtn")));
    const std::string prompt = catalogueText("en", "layoutStudio.importDialogPrompt");
    ASSERT_TRUE(waitSteady({named(prompt)})) << "the import prompt opens";
    // the field opens focused; Tab goes on to the next control and Shift+Tab back to the field
    std::optional<Node> field = focusedNow(10000);
    ASSERT_TRUE(field && field->role == "text") << "the prompt opens focused on " << ::testing::PrintToString(field);
    pressKeys("Tab");
    std::optional<Node> next;
    EXPECT_TRUE(waitUntil([&] { return (next = focusedNow(1000)) && next->id != field->id; }))
        << "Tab stays in the field";
    pressKeys("shift+Tab");
    ASSERT_TRUE(waitUntil([&] { return (next = focusedNow(1000)) && next->id == field->id; }))
        << "Shift+Tab does not come back to the field: " << ::testing::PrintToString(next);
    const uint32_t ring = theme.ring;
    EXPECT_TRUE(wholeRingAround(*next, ring));
    windowShot(name);
    app_.reset();
  }
}

// The Import .kttheme prompt opened by a click gives the focus back to the Import button when it
// closes (it went to the control focused before the click, "Background Image").
TEST_F(Journey, TheImportPromptOpenedByAClickGivesTheFocusBackToItsButton) {
  Home home = returningGuest();
  start(home, {"--location", "/layout-studio"});
  ASSERT_TRUE(clickText(catalogueText("en", "layoutStudio.themeAndShellBtn")));
  const std::string import = catalogueText("en", "cockpitThemes.studioImportBtn");
  ASSERT_TRUE(waitSteady({named(import)})) << "the studio opens";
  ASSERT_TRUE(clickText(import));
  const std::string prompt = catalogueText("en", "layoutStudio.importDialogPrompt");
  ASSERT_TRUE(waitSteady({named(prompt)})) << "the import prompt opens";
  pressKeys("Escape");
  ASSERT_TRUE(waitGone(named(prompt))) << "Escape closes the prompt";
  std::optional<Node> focus;
  EXPECT_TRUE(waitUntil([&] { return (focus = focusedNow(1000)) && focus->name == import; }))
      << "the prompt closed leaves the focus on " << ::testing::PrintToString(focus);
}

// ---- 11: SIGTERM after a dialog -------------------------------------------------------------------------------------------

TEST_F(Journey, SigtermAfterADialogExitsCleanlyAndKeepsTheLastChange) {
  Home home = returningGuest();
  start(home, {"--location", "/settings"});
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catAppearance")));
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.themeLight")));  // the last change
  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabLaunchpad")));
  // The command center's own "2nd Screen" button (below the title bar, which has a chip of that name).
  const Rect window = app().geometry();
  auto button = waitFor([&](const Node& n) {
    return n.name == "2nd Screen" && n.box.width > 0 && n.box.y > window.y + 80;
  });
  ASSERT_TRUE(button);
  click(button->box);
  ASSERT_TRUE(waitFor(named("Second Screen"))) << "the second-screen dialog";
  ASSERT_TRUE(clickOnly(dialogsFootClose(window), "the dialog's Close along its foot"));
  ASSERT_TRUE(waitGone(named("Second Screen")));
  app().sendSignal(SIGTERM);
  EXPECT_EQ(app().waitForExit(), 0) << "SIGTERM ends the program normally";
  EXPECT_EQ(home.record("SettingsCubit").value("themeMode", -1), kLightThemeMode) << "the last change is kept";
}

// The box of the toast stack showing a toast titled `title` (the layer whose children the toasts
// are, as a screen reader finds them), or nullopt.
std::optional<Rect> toastStackWith(const std::vector<Node>& nodes, const std::string& title) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].role != "notification" || nodes[i].name.rfind(title + ": ", 0) != 0) continue;
    for (size_t j = i; j-- > 0;) {
      if (nodes[j].depth == nodes[i].depth - 1) return nodes[j].box.width > 0 ? std::optional<Rect>(nodes[j].box) : std::nullopt;
    }
  }
  return std::nullopt;
}

bool overlapping(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// ---- 12: the theme studio's notices above its dim layer ----------------------------------------------------------------

// Whether two screen colours differ by at most `tolerance` in each channel.
bool sameColour(uint32_t a, uint32_t b, int tolerance = 4) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) return false;
  }
  return true;
}

// The studio opened from the layout studio dims the window; its export notice is read on its own
// card colour, not through the dim layer, in either theme and language, in the smallest window
// and a large one. The window with the notice is kept as a picture for a person to look at.
TEST_F(Journey, TheThemeStudiosNoticesReadAboveItsDimLayer) {
  struct Look {
    const char* language;
    int themeMode;  // light 1, dark 2
    int width, height;
  };
  for (const Look& look : {Look{"en", 2, 1920, 1080}, Look{"de", 1, 800, 520}, Look{"ja", 2, 800, 520}}) {
    const std::string name = std::string("theme-studio-notice-") + look.language + (look.themeMode == 1 ? "-light-" : "-dark-") +
                             std::to_string(look.width) + "x" + std::to_string(look.height);
    SCOPED_TRACE(name);
    Home home = returningGuest();
    home.writeRecord("SettingsCubit", {{"themeMode", look.themeMode}});
    home.writeRecord("WindowCubit", {{"uiDensity", "compact"}, {"windowWidth", look.width}, {"windowHeight", look.height},
                                     {"isMaximized", false}});
    const std::string config = home.path() + "/config/io.kestrune.desktop";
    g_mkdir_with_parents(config.c_str(), 0700);
    std::ofstream(config + "/preferences.json") << nlohmann::json{{"locale", look.language}}.dump();
    start(home, {"--location", "/layout-studio"});
    ASSERT_TRUE(clickText(catalogueText(look.language, "layoutStudio.themeAndShellBtn")));
    // Aimed at once the studio has settled: a box read while it still opened is left by the time a
    // loaded machine takes the click.
    const auto exportButton = waitSteady({named(catalogueText(look.language, "cockpitThemes.studioExportBtn"))});
    ASSERT_TRUE(exportButton) << "the studio's export button";
    const auto postedNotices = [&] {
      const std::string log = app().output();
      int n = 0;
      for (size_t at = log.find(": toast "); at != std::string::npos; at = log.find(": toast ", at + 1)) ++n;
      return n;
    };
    int exports = 1;
    const int postedBefore = postedNotices();
    click((*exportButton)[0].box);

    // The card's left edge beside its kind tile, where the stack stands (at the top right, or
    // clear of the studio's controls in a small window).
    const std::string title = catalogueText(look.language, "cockpitThemes.studioTitle");
    const AppColors& colors = look.themeMode == 1 ? AppColors::light() : AppColors::dark();
    const uint32_t card = colors.surface.value & 0xFFFFFF;
    std::optional<uint32_t> seen;
    std::optional<Rect> stack;
    // The notice shows for a few seconds, and a loaded machine may answer a reading of the screen
    // only after it left. The pointer rests on the stack once it is seen (a hovered notice stays,
    // and the reading is clear of the pointer); a notice that left unread all the same is read
    // again from a new export, with the pointer waiting where the stack stood.
    std::optional<Rect> stood;
    int sightings = 0;
    uint32_t lastRead = 0;
    const auto rest = [&] {
      if (stood) pointerTo(stood->x + stood->width * 3 / 4, stood->y + stood->height / 2);
    };
    ASSERT_TRUE(waitUntil(
        [&] {
          stack = toastStackWith(showing(), title);
          if (stack && !stood) {
            stood = stack;
            rest();
          }
          seen = stack ? pixelAt(stack->x + 6, stack->y + 20) : std::nullopt;
          if (seen) {
            ++sightings;
            lastRead = *seen;
          }
          if (seen && sameColour(*seen, card)) return true;
          if (!stack && postedNotices() - postedBefore >= exports && !toastShows() && exports < 12) {
            click((*exportButton)[0].box);
            rest();
            ++exports;
          }
          return false;
        },
        90000))
        << std::hex << "the notice's card reads " << lastRead << ", not its colour " << card << std::dec << " ("
        << exports << " exports, " << postedNotices() - postedBefore << " notices posted, the stack seen "
        << sightings << " times)";
    windowShot(name);
    app_.reset();
  }
}

// A point of `control` that lies under the notice stack `stack`, off the notices' close buttons at
// the stack's right end; nullopt when the stack lies over none of it.
std::optional<std::pair<int, int>> pointUnderStack(const Rect& stack, const Rect& control) {
  const int left = std::max(stack.x, control.x) + 3, right = std::min(stack.x + stack.width - 44, control.x + control.width) - 3;
  const int top = std::max(stack.y, control.y) + 3, bottom = std::min(stack.y + stack.height, control.y + control.height) - 3;
  if (left > right || top > bottom) return std::nullopt;
  return std::pair{(left + right) / 2, (top + bottom) / 2};
}

// ---- 12a: the theme studio's close button beside its notices, and its edits on close --------------------------

// In the smallest window the export's tall notice (the file, then the folder) stood over the
// studio's close button, which a click then missed. The notice stands clear of the studio's
// controls: the close button, clicked while it shows, closes the studio. Edits that nothing kept
// are asked for on close: Escape goes back to them, Enter keeps the theme, which the catalogue
// then lists as the user's own.
TEST_F(Journey, TheThemeStudiosNoticesLeaveItsControlsFreeAndItsEditsAreAskedForOnClose) {
  Home home = returningGuest();
  home.writeRecord("WindowCubit", {{"uiDensity", "compact"}, {"windowWidth", 800}, {"windowHeight", 520}, {"isMaximized", false}});
  start(home, {"--location", "/layout-studio"});
  const std::string studio = catalogueText("en", "cockpitThemes.studioTitle");
  const std::string closeTip = catalogueText("en", "common.close");
  ASSERT_TRUE(clickText(catalogueText("en", "layoutStudio.themeAndShellBtn")));
  ASSERT_TRUE(waitFor(named(studio)));
  const std::string carbon = "Kestrune Carbon Telemetry";  // the first built-in, which the studio opens on
  ASSERT_TRUE(clickText(catalogueText("en", "cockpitThemes.studioExportBtn")));
  std::optional<Rect> stack;
  std::vector<Node> controls;
  ASSERT_TRUE(waitUntil([&] {
    const std::vector<Node> nodes = showing();
    stack = toastStackWith(nodes, studio);
    controls.clear();
    for (const Node& n : nodes) {
      if (n.focusable && n.box.width > 0 && n.role != "notification") controls.push_back(n);
    }
    return stack.has_value();
  })) << "the export's notice does not show";
  windowShot("theme-studio-notice-beside-close-800x520");
  const auto close = std::find_if(controls.begin(), controls.end(), [&](const Node& n) { return n.description == closeTip; });
  ASSERT_NE(close, controls.end()) << "the studio's close button";
  for (const Node& control : controls) {
    if (control.description == closeTip || control.name == catalogueText("en", "cockpitThemes.studioExportBtn") ||
        control.name == catalogueText("en", "cockpitThemes.studioImportBtn")) {
      EXPECT_FALSE(overlapping(*stack, control.box)) << "the notice " << *stack << " covers " << control;
    }
  }
  click(close->box);
  EXPECT_TRUE(waitGone(named(studio))) << "the click on the close button did not reach it";

  // An edit, and the close button asks. The edit is made while an export's notice shows: a click
  // on the bezel's row goes to the row, also where the notice lies over it (where it covers least of
  // the studio's controls, in this window).
  ASSERT_TRUE(clickText(catalogueText("en", "layoutStudio.themeAndShellBtn")));
  // Aimed at once the studio has settled: a box read while it still opened is left by the time a
  // loaded machine takes the click, and the edit never happens.
  const auto bezel = waitSteady({named(catalogueText("en", "layoutStudio.handheldBezelToggleTitle")),
                                 named(catalogueText("en", "cockpitThemes.studioExportBtn"))});
  ASSERT_TRUE(bezel) << "the studio's bezel switch";
  click((*bezel)[1].box);
  std::optional<Rect> notice;
  waitUntil([&] { return (notice = toastStackWith(showing(), studio)).has_value(); }, 10000);
  const auto underNotice = notice ? pointUnderStack(*notice, (*bezel)[0].box) : std::nullopt;
  if (underNotice) {
    windowShot("theme-studio-notice-over-the-bezel-row-800x520");
    click(underNotice->first, underNotice->second);
  } else {
    click((*bezel)[0].box);
  }
  const std::string question = catalogueText("en", "layoutStudio.unkeptEditsTitle");
  ASSERT_TRUE(waitUntil([&] {
    const auto button = find(described(closeTip));
    if (!button) return false;
    click(button->box);
    return waitFor(named(question), 3000).has_value();
  })) << "closing with an edit asks nothing";
  windowShot("theme-studio-unkept-edits-800x520");
  pressKeys("Escape");
  EXPECT_TRUE(waitGone(named(question)));
  EXPECT_TRUE(find(named(studio))) << "Escape on the question goes back to the studio";
  pressKeys("Escape");
  ASSERT_TRUE(waitFor(named(question))) << "Escape on the studio asks too";
  pressKeys("Return");
  EXPECT_TRUE(waitGone(named(studio))) << "Enter keeps the theme and closes the studio";
  const std::string kept =
      home.path() + "/data/io.kestrune.desktop/kestrune_desktop_cockpit_themes/default_telemetry_custom/theme.json";
  EXPECT_TRUE(waitUntil([&] { return std::ifstream(kept).good(); })) << kept;
  std::ifstream manifest(kept);
  const auto theme = nlohmann::json::parse(manifest, nullptr, false);
  EXPECT_EQ(theme.value("isOfficial", true), false) << "kept as the user's own";
  EXPECT_EQ(theme.value("title", ""), carbon);
}

// ---- 12b: a click on a control under a notice acts on the control --------------------------------------------

// In the smallest window the Layout Studio's push ("Send P1") posts its notice at the top right, over
// the push button itself: a click there, on the button under the notice, pushes again (the notice
// took it, and nothing was sent).
TEST_F(Journey, AClickOnAControlUnderANoticeActsOnTheControl) {
  Home home = returningGuest();
  home.writeRecord("WindowCubit", {{"uiDensity", "compact"}, {"windowWidth", 800}, {"windowHeight", 520}, {"isMaximized", false}});
  start(home, {"--location", "/layout-studio"});
  std::string push = catalogueText("en", "layoutStudio.pushOfflineBtn");
  push.replace(push.find("{}"), 2, "1");
  const std::string liveSync = catalogueText("en", "layoutStudio.liveSyncTitle");
  const auto controls = waitSteady({named(push)});
  ASSERT_TRUE(controls) << "the studio's push button";
  const Node button = (*controls)[0];
  // The pushes so far: each one posts the notice (a notice that shows already is posted again).
  const auto pushes = [&] {
    const std::string log = app().output();
    int n = 0;
    for (size_t at = log.find(": toast " + liveSync); at != std::string::npos; at = log.find(": toast " + liveSync, at + 1)) ++n;
    return n;
  };
  // Each try: a push posts the notice, and once it shows, a click on the push button where the
  // notice lies over it. A loaded machine may answer the reading of the screen only after the
  // notice left: then the next try pushes again.
  bool aimed = false;
  for (int tries = 0; tries < 6 && !aimed; ++tries) {
    const int before = pushes();
    click(button.box);
    ASSERT_TRUE(waitUntil([&] { return pushes() > before; })) << "the push posts no notice";
    std::optional<Rect> stack;
    waitUntil([&] { return (stack = toastStackWith(showing(), liveSync)).has_value(); }, 10000);
    if (!stack) continue;
    const auto point = pointUnderStack(*stack, button.box);
    ASSERT_TRUE(point) << "the notice " << *stack << " lies over no part of " << button;
    aimed = true;
    windowShot("layout-studio-notice-over-the-push-800x520");
    const int posted = pushes();
    click(point->first, point->second);
    EXPECT_TRUE(waitUntil([&] { return pushes() > posted; })) << "the click on the push button under the notice pushed nothing";
  }
  ASSERT_TRUE(aimed) << "the push's notice never showed";
}

// ---- 12d: the update chip and "Check for Updates" from the keyboard while a backend answers -------------------

void changePlaceByKeyboard(Journey& journey, const std::string& item, const std::string& shortcut = "",
                           bool pageTakesIt = false);
std::string focusPathText(const std::vector<Node>& path);

// A port on loopback that takes connections and never answers: a download from it stays under way
// until the port closes, which cuts it (the waiting connections are reset).
class SilentPort {
 public:
  SilentPort() { open(); }
  ~SilentPort() { close(); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }
  void open() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << "port " << port_;
    listen(fd_, 8);
    socklen_t size = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A newer release on the backend whose download hangs until the journey cuts it (its address is an
// https port on loopback that never answers). From the keyboard: Space on the title bar's
// "Download Update" chip, then on its "Update Failed · Retry", and on the settings' "Check for
// Updates": each control is rebuilt under the focus as the download starts and fails, and the focus
// stays on its replacement, busy while the download runs (it fell to "2nd Screen" beside the chip,
// and to the switch above the settings' button); the failure is shown as a failure, with the focus
// on it.
TEST_F(Journey, TheUpdateControlsKeepTheFocusAndTellAFailedDownloadFromTheKeyboard) {
  PictureServer backend;
  SilentPort download;
  const std::string at = "https://127.0.0.1:" + std::to_string(download.port());
  const nlohmann::json release = {{"version", "99.0.0"},
                                  {"is_latest", true},
                                  {"release_notes", "Journey release notes."},
                                  {"linux_tarball_url", at + "/kestrune-99.0.0.tar.gz"},
                                  {"linux_appimage_url", at + "/kestrune-99.0.0.AppImage"}};
  const std::string releases = nlohmann::json::array({release}).dump();
  backend.addPrefix("/rest/v1/desktop_releases", "application/json", std::vector<uint8_t>(releases.begin(), releases.end()));
  Home home = returningGuest();
  home.writeRecord("AppUpdateCubit", {{"autoInstallUpdates", false}});
  start(home, {}, {{"KESTRUNE_BACKEND_URL", backend.url("")}, {"KESTRUNE_BACKEND_KEY", "journey-public-key"}});
  const auto text = [](const std::string& key) { return catalogueText("en", key); };
  std::string offer = text("desktop.chipDownloadUpdate");
  offer.replace(offer.find("{}"), 2, "99.0.0");
  const std::string failed = text("desktop.chipUpdateFailed");
  std::string downloading = text("desktop.chipDownloading");
  downloading = downloading.substr(0, downloading.find("{}"));
  // The focus on a control whose name `is` as asked (the chip or button rebuilt under it).
  auto expectFocusOn = [&](const std::function<bool(const std::string&)>& is, const std::string& what,
                           const std::string& after) {
    std::optional<Node> focus;
    const bool on = waitUntil([&] { return (focus = AccessibilityTree::focused(app().pid())) && is(focus->name); });
    EXPECT_TRUE(on) << after << " left the focus " << (focus ? "on " + ::testing::PrintToString(*focus) : std::string("nowhere"))
                    << ", not on " << what << "; the focus is at" << focusPathText(AccessibilityTree::focusPath(app().pid()));
    return on;
  };
  const auto named_ = [](const std::string& name) { return [name](const std::string& n) { return n == name; }; };
  const auto startsWith = [](const std::string& part) { return [part](const std::string& n) { return n.rfind(part, 0) == 0; }; };
  ASSERT_TRUE(waitSteady({named(offer)})) << "the title bar offers the release";
  ASSERT_TRUE(tabUntil(named(offer), 60)) << "Tab reaches \"" << offer << "\"";
  for (const std::string& chip : {offer, failed}) {
    SCOPED_TRACE(chip);
    pressKeys("space");
    ASSERT_TRUE(expectFocusOn(startsWith(downloading), "the chip \"" + downloading + "…\"", "Space on \"" + chip + "\""));
    download.close();  // the download fails
    ASSERT_TRUE(expectFocusOn(named_(failed), "\"" + failed + "\"", "the failed download"));
    download.open();
  }
  windowShot("update-chip-failed-by-keyboard");
  // the settings' "Check for Updates" finds the release and fetches it at once
  const int checks = backend.requestsUnder("/rest/v1/desktop_releases");
  changePlaceByKeyboard(*this, text("navigation.tabSettings"), "ctrl+3", false);
  changePlaceByKeyboard(*this, text("desktop.catAppearance"), "", false);
  const std::string check = text("desktop.checkForUpdatesBtn");
  ASSERT_TRUE(waitSteady({named(check)})) << "the settings offer \"" << check << "\"";
  ASSERT_TRUE(tabUntil(named(check), 80)) << "Tab reaches \"" << check << "\"";
  pressKeys("space");
  EXPECT_TRUE(waitUntil([&] { return backend.requestsUnder("/rest/v1/desktop_releases") > checks; }))
      << "the backend was not asked";
  const std::string busy = text("desktop.updateNowBtn");
  ASSERT_TRUE(expectFocusOn(named_(busy), "the busy \"" + busy + "\"", "Space on \"" + check + "\""));
  download.close();
  EXPECT_TRUE(expectFocusOn(named_(check), "\"" + check + "\"", "the failed download"));
  // told as a failure in the settings' row and on the chip
  std::string why = text("desktop.updateErrorSub");
  why = why.substr(0, why.find("{}"));
  EXPECT_TRUE(waitFor(nameStartsWith(why), 10000)) << "the settings do not tell the failure (\"" << why << "…\")";
  EXPECT_TRUE(find(named(failed))) << "the chip does not tell the failure";
  windowShot("check-for-updates-failed-by-keyboard");
}

// ---- 12c: the toolkit's complaints after the theme studio -------------------------------------------------------

// The lines the toolkit and the accessibility kit write on the program's standard error when code
// breaks their rules ("Atk-CRITICAL **: atk_state_set_contains_state: assertion … failed",
// "Gtk-WARNING **: …"), one a line, from `from` on.
std::vector<std::string> toolkitComplaints(const std::string& log, size_t from = 0) {
  std::vector<std::string> lines;
  std::istringstream in(log.substr(std::min(from, log.size())));
  for (std::string line; std::getline(in, line);) {
    for (const char* domain : {"Atk-", "Gtk-", "Gdk-", "GLib-GObject-", "GLib-", "Pango-", "Cairo-"}) {
      const size_t at = line.find(domain);
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + std::string(domain).size());
      if (rest.rfind("CRITICAL", 0) == 0 || rest.rfind("WARNING", 0) == 0) {
        lines.push_back(line);
        break;
      }
    }
  }
  return lines;
}

// A screen reader listening for the tree's events while it lives: the program's bridge looks at
// what each event is about only while someone listens.
class ScreenReaderListens {
 public:
  // `readSources`: each event's source is read as a reader reads what an event is about (its
  // states, role, name, place and children) once the events are taken (`takeEvents`).
  explicit ScreenReaderListens(bool readSources = false)
      : listener_(readSources ? atspi_event_listener_new(
                                    [](AtspiEvent* event, void*) {
                                      if (event->source) AccessibilityTree::readOne(event->source);
                                      g_boxed_free(atspi_event_get_type(), event);
                                    },
                                    nullptr, nullptr)
                              : atspi_event_listener_new_simple([](const AtspiEvent*) {}, nullptr)) {
    for (const char* kind : kKinds) listening_ = atspi_event_listener_register(listener_, kind, nullptr) && listening_;
  }
  ~ScreenReaderListens() {
    for (const char* kind : kKinds) atspi_event_listener_deregister(listener_, kind, nullptr);
    g_object_unref(listener_);
  }
  ScreenReaderListens(const ScreenReaderListens&) = delete;
  ScreenReaderListens& operator=(const ScreenReaderListens&) = delete;
  bool listening() const { return listening_; }
  // Delivers the events that have come (read by the listener as they are taken).
  static void takeEvents() {
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

 private:
  static constexpr std::array<const char*, 4> kKinds{"object:", "window:", "focus:", "document:"};
  AtspiEventListener* listener_;
  bool listening_ = true;
};

// The theme studio opened and closed (by Escape after its choices were rebuilt, by its close
// button, from a player's dialog) while a screen reader listens and reads the window: the tree is
// read whole after each close, and the program's standard error (where the toolkit writes) holds
// no toolkit critical or warning over the whole run. Once the studio had been open, every reading
// of the tree was reported to bring bursts of "atk_state_set_contains_state: assertion … failed".
TEST_F(Journey, OpeningAndClosingTheThemeStudioLeavesTheScreenReaderNoComplaint) {
  ScreenReaderListens reader;
  ASSERT_TRUE(reader.listening()) << "cannot listen for the tree's events";
  Home home = returningGuest();
  start(home, {"--location", "/layout-studio"});
  const std::string studio = catalogueText("en", "cockpitThemes.studioTitle");
  const std::string opener = catalogueText("en", "layoutStudio.themeAndShellBtn");
  ASSERT_TRUE(waitSteady({named(opener)})) << "the Layout Studio shows";
  (void)showing();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "closed by Escape" : "closed by its close button");
    ASSERT_TRUE(clickText(opener));
    ASSERT_TRUE(waitSteady({named(studio), named(catalogueText("en", "cockpitThemes.studioExportBtn"))}))
        << "the studio opens";
    // a reader walks the studio: the whole tree and a few Tabs; a notice comes and goes
    (void)showing();
    ASSERT_TRUE(clickText(catalogueText("en", "cockpitThemes.studioExportBtn")));
    ASSERT_TRUE(waitUntil([&] { return toastShows(); })) << "the export's notice";
    (void)showing();
    std::optional<Node> at;
    for (int i = 0; i < 4; ++i) at = tabFrom(at ? &*at : nullptr);
    if (round == 0) {
      // a shape chosen and another theme picked: the inspector's choices are built anew
      ASSERT_TRUE(clickText("Squircle"));
      ASSERT_TRUE(clickText("Night City Neon 2077"));
      (void)showing();
      pressKeys("Escape");
      if (waitFor(named(catalogueText("en", "layoutStudio.unkeptEditsTitle")), 3000)) pressKeys("Return");
    } else {
      const auto close = waitFor(described(catalogueText("en", "common.close")));
      ASSERT_TRUE(close) << "the studio's close button";
      click(close->box);
    }
    ASSERT_TRUE(waitGone(named(studio))) << "the studio closes";
    ASSERT_TRUE(waitUntil([&] { return !toastShows(); }, 30000)) << "the notice leaves";
    // the reader reads the page again, whole, and the focus
    for (int i = 0; i < 3; ++i) (void)showing();
    (void)AccessibilityTree::focusPath(app().pid());
  }
  // from a player's dialog on the home
  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabLaunchpad")));
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.addDemoPlayer")));
  ASSERT_TRUE(clickText("P1"));
  ASSERT_TRUE(waitFor(named(catalogueText("en", "desktop.slotDialogLayoutTitle")))) << "the slot dialog opens";
  ASSERT_TRUE(clickText(catalogueText("en", "cockpitThemes.desktopStudioBtn")));
  ASSERT_TRUE(waitSteady({named(studio)})) << "the studio opens from the slot dialog";
  for (int i = 0; i < 3; ++i) pressKeys("Tab");
  (void)showing();
  pressKeys("Escape");
  ASSERT_TRUE(waitGone(named(studio))) << "the studio closes";
  for (int i = 0; i < 3; ++i) (void)showing();
  (void)AccessibilityTree::focusPath(app().pid());
  pressKeys("Escape");
  for (int i = 0; i < 3; ++i) (void)showing();
  (void)focusedNow();
  app().sendSignal(SIGTERM);
  EXPECT_EQ(app().waitForExit(), 0);
  // the whole run, read once the program has ended and written all it had to
  const std::vector<std::string> complaints = toolkitComplaints(app().output());
  EXPECT_TRUE(complaints.empty()) << complaints.size() << " toolkit complaints on standard error, the first: "
                                  << (complaints.empty() ? "" : complaints.front());
}

// A plain start while a screen reader listens, takes each event and reads what it is about, and
// reads the window whole (hidden parts too) again and again over the first forty seconds: the room
// starts, the pairing code is drawn, a phone nearby comes onto the radar and leaves it again. The
// program's standard error holds no toolkit critical or warning. Reported as bursts of
// "atk_state_set_contains_state: assertion … failed" and GObject criticals at each reading in the
// first half minute of most starts.
TEST_F(Journey, AScreenReaderReadsTheHomeOverTheFirstHalfMinuteWithoutAComplaint) {
  ScreenReaderListens reader(/*readSources=*/true);
  ASSERT_TRUE(reader.listening()) << "cannot listen for the tree's events";
  PictureServer server;
  server.add("/avatar.png", "image/png", makePng(64, 64, 0xFF00FF, 64));
  Home home = returningGuest();
  const auto started = std::chrono::steady_clock::now();
  const auto since = [&] { return std::chrono::steady_clock::now() - started; };
  start(home);
  int readings = 0;
  const auto readWhole = [&] {
    (void)AccessibilityTree::readEverything(app().pid());
    (void)showing();
    (void)AccessibilityTree::focusPath(app().pid());
    ScreenReaderListens::takeEvents();
    ++readings;
  };
  // from the first moment the window shows
  (void)waitUntil([&] {
    readWhole();
    return since() > std::chrono::seconds(10);
  }, 60000);
  const int roomPort = sessionOnScreen(*this, "pairing-code").value_or(DsuPairingSession{}).p;
  ASSERT_GT(roomPort, 0);
  // a phone nearby is heard for a while, then goes quiet and leaves the radar
  LoopbackPeer cora;
  auto beacons = std::make_unique<Announcer>([&] {
    cora.sendJson({{"t", "lan_beacon"}, {"id", "radar-cora"}, {"n", "Cora"}, {"lp", cora.port()},
                   {"av", server.url("/avatar.png")}},
                  roomPort);
  });
  (void)waitUntil([&] {
    if (beacons && since() > std::chrono::seconds(24)) beacons.reset();
    readWhole();
    return since() > std::chrono::seconds(40);
  }, 90000);
  EXPECT_GE(readings, 3) << "the tree was read too seldom to tell";
  app().sendSignal(SIGTERM);
  EXPECT_EQ(app().waitForExit(), 0);
  const std::vector<std::string> complaints = toolkitComplaints(app().output());
  EXPECT_TRUE(complaints.empty()) << complaints.size() << " toolkit complaints on standard error over " << readings
                                  << " readings of the tree, the first: " << (complaints.empty() ? "" : complaints.front());
}

// ---- 12b: the home at the sizes of a window ----------------------------------------------------------------------

// The home uses a large window: its slot cards reach well down the page and its pairing code grows
// (at 2560 × 1440 and 1920 × 1080), while the small windows keep everything in view; in all three
// densities. Each size is kept as a picture for a person to look at.
TEST_F(Journey, TheHomeGrowsIntoALargeWindowAndKeepsToASmallOne) {
  const uint32_t page = AppColors::dark().background.value & 0xFFFFFF;
  const std::string codeTip = catalogueText("en", "desktop.clickQrToEnlarge");
  // the subtitle of the fourth card, an empty one: "Port 26760  Slot 4"
  const Predicate lastCard = [](const Node& n) {
    return nameStartsWith("Port ")(n) && n.name.size() > 8 && n.name.substr(n.name.size() - 8) == "  Slot 4";
  };
  for (const char* density : {"compact", "comfortable", "handheld"}) {
    SCOPED_TRACE(density);
    Home home = returningGuest();
    home.writeRecord("WindowCubit", {{"uiDensity", density}, {"windowWidth", 2560}, {"windowHeight", 1440},
                                     {"isMaximized", false}});
    start(home);
    ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
    std::map<int, int> codeSides;
    for (const auto& [w, h] : {std::pair{2560, 1440}, std::pair{1920, 1080}, std::pair{1280, 800}, std::pair{800, 520}}) {
      const int width = w, height = h;  // (a lambda cannot take a structured binding)
      const std::string size = std::to_string(width) + "x" + std::to_string(height);
      SCOPED_TRACE(size);
      runTool({"xdotool", "windowsize", app().window(), std::to_string(width), std::to_string(height)});
      ASSERT_TRUE(waitUntil([&] { return app().geometry().width == width && app().geometry().height == height; }))
          << app().geometry();
      const Rect window = app().geometry();
      // The cards take their size after the window's: wait until the last one stays where it is.
      // (the page as last read, the settled one, is what the checks below look at)
      std::vector<Node> nodes;
      std::optional<Node> last;
      int steady = 0;
      EXPECT_TRUE(waitUntil([&] {
        nodes = showing();
        const auto now = std::find_if(nodes.begin(), nodes.end(), lastCard);
        steady = now != nodes.end() && last && now->box == last->box ? steady + 1 : 0;
        last = now != nodes.end() ? std::optional<Node>(*now) : std::nullopt;
        return steady >= 3;
      })) << "the fourth card never settles";
      ASSERT_TRUE(last);
      EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(), named("Empty Slot")), 4);
      std::optional<Node> code;
      for (const Node& n : nodes) {
        if (!code && described(codeTip)(n)) code = n;
        if (n.name != "Empty Slot" && n.description != codeTip) continue;
        EXPECT_TRUE(window.contains(n.box.x, n.box.y) && window.contains(n.box.x + n.box.width - 1, n.box.y + n.box.height - 1))
            << n << " is cut by the window " << window;
      }
      ASSERT_TRUE(code) << "no pairing code";
      codeSides[width] = code->box.width;
      windowShot(std::string("home-") + density + "-" + size);
      if (width < 1920) continue;
      // Down from the last card's subtitle to where the page shows again: the card's lower edge.
      const int from = last->box.y + last->box.height;
      const auto column = columnColours(last->box.centerX(), from, window.y + window.height - from);
      const auto edge = std::find_if(column.begin(), column.end(), [&](uint32_t c) { return sameColour(c, page); });
      const int bottom = from + static_cast<int>(edge - column.begin());
      EXPECT_GE(bottom - window.y, window.height * 55 / 100)
          << "the cards end " << bottom - window.y << " px down a window " << window.height << " high";
    }
    EXPECT_GT(codeSides[2560], codeSides[1280] * 13 / 10) << "the pairing code grows with the window";
    if (std::string(density) == "compact") {
      // Six demo phones, with their card pictures: eight cards in four rows, and all of them in view.
      runTool({"xdotool", "windowsize", app().window(), "2560", "1440"});
      ASSERT_TRUE(waitUntil([&] { return app().geometry().width == 2560; }));
      for (int i = 0; i < 6; ++i) ASSERT_TRUE(clickText("Add Demo Player"));
      EXPECT_TRUE(waitUntil([&] { return count(named("Empty Slot")) == 2; })) << "players 7 and 8 stay empty";
      for (const auto& [w, h] : {std::pair{2560, 1440}, std::pair{1920, 1080}}) {
        runTool({"xdotool", "windowsize", app().window(), std::to_string(w), std::to_string(h)});
        const int width = w;
        ASSERT_TRUE(waitUntil([&] { return app().geometry().width == width; }));
        const Rect window = app().geometry();
        EXPECT_TRUE(waitUntil([&] {
          for (const Node& n : showing()) {
            if (n.name == "Empty Slot" && !window.contains(n.box.x, n.box.y + n.box.height - 1)) return false;
          }
          return count(named("Empty Slot")) == 2;
        })) << "the last row is out of view at " << w << "x" << h;
        windowShot("home-compact-" + std::to_string(w) + "x" + std::to_string(h) + "-six-players");
      }
    }
    app_.reset();
  }
}

// ---- 13: the enlarged pairing code closes on Escape and on a click beside it ------------------------------------------

TEST_F(Journey, TheEnlargedCodeClosesOnEscapeAndOnAClickBesideIt) {
  Home home = returningGuest();
  start(home);
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
  const std::string title = catalogueText("en", "desktop.qrZoomTitle");
  auto code = waitFor(described(catalogueText("en", "desktop.clickQrToEnlarge")));
  ASSERT_TRUE(code) << "no pairing code";
  click(code->box);
  ASSERT_TRUE(waitFor(named(title))) << "the code does not enlarge";
  pressKeys("Escape");
  EXPECT_TRUE(waitGone(named(title))) << "Escape leaves the enlarged code open";

  click(code->box);
  ASSERT_TRUE(waitFor(named(title)));
  // Beside the card, on the dim layer: the window's bottom left corner, above the rail's foot.
  const Rect window = app().geometry();
  click(Rect{window.x + window.width / 3, window.y + window.height - 30, 1, 1});
  EXPECT_TRUE(waitGone(named(title))) << "a click beside the card leaves it open";
  EXPECT_TRUE(find(nameStartsWith("Player Slots"))) << "the click closed the dialog and did nothing under it";
}

// ---- 14: the slot dialog opens the theme studio for its player -----------------------------------------------------------

TEST_F(Journey, TheSlotDialogOpensTheThemeStudioForItsPlayer) {
  Home home = returningGuest();
  start(home);
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
  // The command center has finished coming in once its pairing code reads from the screen.
  ASSERT_TRUE(pairingCodeOnScreen(*this, "pairing-code"));
  const size_t emptyBefore = count(named("Empty Slot"));
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.addDemoPlayer")));
  ASSERT_TRUE(waitUntil([&] { return count(named("Empty Slot")) + 1 == emptyBefore; })) << "no demo player";
  auto card = waitFor(named("P1"));
  ASSERT_TRUE(card) << "the demo player takes slot 1";
  click(card->box);
  ASSERT_TRUE(waitFor(named(catalogueText("en", "desktop.slotDialogLayoutTitle")))) << "the slot dialog opens";
  ASSERT_TRUE(clickText(catalogueText("en", "cockpitThemes.desktopStudioBtn")));
  EXPECT_TRUE(waitFor(named(catalogueText("en", "cockpitThemes.studioTitle")))) << "the theme studio opens";
  EXPECT_TRUE(waitFor(named("P1 " + catalogueText("en", "cockpitThemes.studioPushPhoneBtn"))))
      << "aimed at the slot's player";
  EXPECT_TRUE(waitGone(named(catalogueText("en", "desktop.slotDialogLayoutTitle")))) << "the slot dialog closed first";
}

// ---- the second screen's stylus ------------------------------------------------------------------

// A phone that views the shared window clicks into it: its touches move the desktop's pointer to
// the same place in the real window, and the pointer comes back when the finger lifts.
TEST_F(Journey, AViewersTouchesMoveThePointerInTheSharedWindow) {
  Home home = returningGuest();
  start(home);
  const auto session = sessionOnScreen(*this, "pairing-code");
  ASSERT_TRUE(session);
  Phone phone(0x5717C0DE);
  phone.pair(*session);
  phone.sendJson({{"t", "join"}, {"k", session->sec}, {"id", "DSU-5717C0DE"}, {"n", "Aria"}, {"seq", 1}}, session->p);
  ASSERT_TRUE(waitFor(named("Aria")));

  // Another program's window to share, beside the program's own.
  const Rect window = app().geometry();
  OtherProgram canvas({"xlogo", "-geometry", "400x300+" + std::to_string(window.x + window.width + 20) + "+60", "-title",
                  "Stylus Canvas"});
  std::string canvasId;
  ASSERT_TRUE(waitUntil([&] {
    canvasId = runTool({"xdotool", "search", "--onlyvisible", "--name", "^Stylus Canvas$"});
    while (!canvasId.empty() && canvasId.back() == '\n') canvasId.pop_back();
    return !canvasId.empty() && canvasId.find('\n') == std::string::npos;
  })) << "xlogo shows its window";

  auto button = waitFor([&](const Node& n) { return n.name == "2nd Screen" && n.box.width > 0 && n.box.y > window.y + 80; });
  ASSERT_TRUE(button);
  click(button->box);
  ASSERT_TRUE(waitFor(named("Second Screen")));
  // The dialog lists the windows again as it opens, and a click on a list being rebuilt is lost:
  // the user clicks again.
  const std::string idle = catalogueText("en", "secondScreen.statusIdle");
  bool shared = false;
  for (int attempt = 0; attempt < 3 && !shared; ++attempt) {
    ASSERT_TRUE(clickText("Stylus Canvas")) << "the shared window is offered";
    shared = waitGone(named(idle), 5000);
  }
  ASSERT_TRUE(shared) << "the window is shared";
  phone.sendJson({{"t", "second_screen_ctrl"}, {"k", session->sec}, {"p", 1}, {"v", true}, {"seq", 2}}, session->p);
  ASSERT_TRUE(waitFor(nameStartsWith("Streaming (30 FPS, 1 "))) << "the phone views the shared window";

  runTool({"xdotool", "windowactivate", "--sync", canvasId});
  const Rect canvasBox = windowArea(canvasId);
  pointerTo(10, 10);
  const auto near = [](std::pair<int, int> at, int x, int y) {
    return std::abs(at.first - x) <= 2 && std::abs(at.second - y) <= 2;
  };
  phone.touch(true, 960, 471);
  EXPECT_TRUE(waitUntil([&] { return near(pointerLocation(), canvasBox.centerX(), canvasBox.centerY()); }, 15000))
      << "the touch reaches the middle of the shared window";
  phone.touch(true, 480, 942);
  EXPECT_TRUE(waitUntil([&] {
    return near(pointerLocation(), canvasBox.x + canvasBox.width / 4, canvasBox.y + canvasBox.height - 1);
  }, 15000)) << "the finger's move follows";
  phone.touch(false, 0, 0);
  EXPECT_TRUE(waitUntil([&] { return near(pointerLocation(), 10, 10); }, 15000))
      << "the pointer comes back when the finger lifts";
  windowShot("stylus-shared-window");
}

// ---- a layout the demo player cannot take ---------------------------------------------------------------

// The demo player has no phone behind it: a layout chosen for it is kept for the slot but not
// sent, and its card and dialog say so instead of showing it as applied.
TEST_F(Journey, ALayoutTheDemoPlayerCannotTakeIsShownAsNotSent) {
  Home home = returningGuest();
  start(home);
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.addDemoPlayer")));
  auto card = waitFor(contains("Standard Pad"));
  ASSERT_TRUE(card) << "the demo player's card";
  click(card->box);
  ASSERT_TRUE(waitFor(named(catalogueText("en", "desktop.slotDialogLayoutTitle")))) << "the slot dialog opens";
  ASSERT_TRUE(clickText("Racing Wheel"));
  EXPECT_TRUE(waitFor(named(catalogueText("en", "desktop.slotDialogLayoutNotSentSub")))) << "the dialog says it";
  EXPECT_TRUE(waitFor(contains("Racing Wheel  ·  not sent"))) << "and so does the card";
  windowShot("demo-layout-not-sent");
}

// ---- a second start for the same user ------------------------------------------------------------------

// The program started again while it runs: the second window runs on temporary settings beside the
// first and cannot have the DSU port. It opens where the user's saved settings put it (the command
// center: the wizard is done and the guest choice made), says both from its first screen on,
// never claims a ready room, takes the port once the first window has ended and keeps saying that
// its settings are temporary.
TEST_F(Journey, ASecondWindowSaysWhatItRunsWithoutAndClaimsNoReadyRoom) {
  Home home = returningGuest();
  auto first = std::make_unique<JourneyApp>(home);
  ASSERT_FALSE(first->window().empty()) << "the first window";
  ASSERT_TRUE(waitUntil([&] {
    for (const Node& n : AccessibilityTree::showing(first->pid())) {
      if (n.name.rfind("Player Slots", 0) == 0) return true;
    }
    return false;
  })) << "the first window's command center";

  start(home);
  const std::string beside = catalogueText("en", "desktop.secondWindowNotice");
  ASSERT_TRUE(waitFor(contains(beside))) << "the second window's first screen says it";
  EXPECT_TRUE(waitFor(contains("DSU port 26760 is not started here")));
  EXPECT_TRUE(absent(named(catalogueText("en", "desktopOnboarding.skipBtn")))) << "no wizard again";
  windowShot("second-window-first-screen");

  ASSERT_TRUE(waitFor(named("Player Slots  ·  DSU Port 26760 not started"))) << "the command center";
  EXPECT_TRUE(waitFor(named(catalogueText("en", "desktop.welcomeDsuNotStartedTitle"))));
  EXPECT_TRUE(waitFor(named("Emulators cannot hear this room  ·  DSU port 26760 is in use")));
  EXPECT_TRUE(waitFor(named("DSU :26760 not started"))) << "the title bar's output chip";
  EXPECT_TRUE(waitFor(named("Port 26760 not started"))) << "an empty slot card";
  EXPECT_TRUE(find(contains(beside)).has_value()) << "the notice stays on every page";
  EXPECT_TRUE(absent(nameStartsWith("Ready to Pair")));
  EXPECT_TRUE(absent(named(catalogueText("en", "desktop.welcomeConnectedTitle"))));
  windowShot("second-window-command-center");

  // Once the first window has ended, the port is free: the room serves it and says so.
  first->sendSignal(SIGTERM);
  ASSERT_EQ(first->waitForExit(), 0);
  EXPECT_TRUE(waitFor(named("Player Slots  ·  DSU Port 26760"), 15000)) << "the room took the port";
  EXPECT_TRUE(waitFor(named(catalogueText("en", "desktop.noLanTitle")))) << "no player yet, and only loopback here";
  EXPECT_TRUE(absent(nameStartsWith("Ready to Pair")));
  EXPECT_TRUE(waitGone(contains("DSU port 26760 is not started here")));
  EXPECT_TRUE(find(contains(beside)).has_value()) << "its settings are still the temporary ones";
  windowShot("second-window-port-taken");
  app().sendSignal(SIGTERM);
  EXPECT_EQ(app().waitForExit(), 0);
}

// The second window starts from the user's saved language and theme, and keeps what is picked in
// it to itself: the user's preferences and records stay as they were, and its end leaves nothing
// in the temporary folder (SIGTERM, as a session's logout sends it).
TEST_F(Journey, ASecondWindowReadsTheSavedSettingsAndKeepsItsOwnPicksToItself) {
  Home home = returningGuest();
  home.writeRecord("SettingsCubit", {{"themeMode", kLightThemeMode}});
  const std::string config = home.path() + "/config/io.kestrune.desktop";
  g_mkdir_with_parents(config.c_str(), 0700);
  std::ofstream(config + "/preferences.json") << nlohmann::json{{"locale", "de"}}.dump();
  auto first = std::make_unique<JourneyApp>(home);
  ASSERT_FALSE(first->window().empty()) << "the first window";
  ASSERT_TRUE(waitUntil([&] {
    for (const Node& n : AccessibilityTree::showing(first->pid())) {
      if (n.name == catalogueText("de", "navigation.tabLaunchpad")) return true;
    }
    return false;
  })) << "the first window's pages, in German";

  start(home, {"--location", "/settings"});
  ASSERT_TRUE(waitFor(contains(catalogueText("de", "desktop.secondWindowNotice")))) << "in the saved language";
  EXPECT_TRUE(absent(named(catalogueText("de", "desktopOnboarding.skipBtn")))) << "no wizard again";
  const Rect window = app().geometry();
  const int x = window.x + window.width - 6, y = window.y + window.height - 6;
  EXPECT_TRUE(waitUntil([&] { return luminance(pixelAt(x, y).value_or(0)) > 0.7; })) << "in the saved light theme";
  windowShot("second-window-saved-settings");

  ASSERT_TRUE(clickText(catalogueText("de", "desktop.catAppearance")));
  ASSERT_TRUE(clickText("Français"));
  EXPECT_TRUE(waitFor(contains(catalogueText("fr", "desktop.secondWindowNotice")))) << "French here and now";
  ASSERT_TRUE(clickText(catalogueText("fr", "desktop.themeDark")));
  EXPECT_TRUE(waitUntil([&] { return luminance(pixelAt(x, y).value_or(0xFFFFFF)) < 0.3; })) << "dark here and now";
  const int pid = app().pid();
  app().sendSignal(SIGTERM);
  EXPECT_EQ(app().waitForExit(), 0);

  EXPECT_EQ(localeOf(home), "de") << "the language picked in the second window was saved";
  EXPECT_EQ(home.record("SettingsCubit").value("themeMode", -1), kLightThemeMode) << home.record("SettingsCubit");
  EXPECT_TRUE(home.record("OnboardingCubit").value("hasCompletedOnboarding", false)) << home.record("OnboardingCubit");
  std::vector<std::string> leftovers;
  const char* tmp = g_get_tmp_dir();
  if (GDir* dir = g_dir_open(tmp, 0, nullptr)) {
    const std::string prefix = "kestrune_hydrated_" + std::to_string(pid) + "_";
    while (const char* name = g_dir_read_name(dir)) {
      if (std::string(name).rfind(prefix, 0) == 0) leftovers.push_back(std::string(tmp) + "/" + name);
    }
    g_dir_close(dir);
  }
  EXPECT_EQ(leftovers, std::vector<std::string>{}) << "the second window's store was left behind";

  first->sendSignal(SIGTERM);
  EXPECT_EQ(first->waitForExit(), 0);
  EXPECT_EQ(localeOf(home), "de");
}

// ---- texts in the user's language --------------------------------------------------------------

// The title bar's language chip opens the list of the nine languages; a row of it switches.
// The wizard's room step (which lists no languages of its own), on a machine with only loopback
// (the journeys' namespace), says that no network a phone can reach is up and what to do, instead
// of looking for phones.
TEST_F(Journey, TheWizardsLanguageChipOpensTheListOfLanguages) {
  Home home(/*firstStart=*/true);
  home.writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", false}, {"currentStep", 2}});
  start(home);
  ASSERT_TRUE(waitFor(named("Quick Setup")));
  EXPECT_TRUE(waitFor(named(catalogueText("en", "desktop.noLanTitle")))) << "no network to find phones on";
  EXPECT_TRUE(find(named(catalogueText("en", "desktop.noLanBody")))) << "what to do";
  EXPECT_TRUE(absent(named(catalogueText("en", "desktopOnboarding.searchingDevices"))));
  EXPECT_TRUE(absent(named(catalogueText("en", "partyLobby.stageTitleEmpty")))) << "the room claims to be ready";
  windowShot("wizard-no-network");
  ASSERT_TRUE(clickText(languageChipText("en")));
  ASSERT_TRUE(waitFor(named(catalogueText("en", "desktop.appLanguageTitle")))) << "no list of languages opened";
  EXPECT_EQ(localeOf(home), "") << "the chip itself switched the language";
  for (const char* name : {"Deutsch", "Español", "Français", "Português", "Türkçe", "简体中文", "日本語", "한국어"}) {
    EXPECT_TRUE(find(named(name))) << name << " is not in the list";
  }
  windowShot("language-list-en");
  ASSERT_TRUE(clickText("한국어"));
  EXPECT_TRUE(waitFor(named(catalogueText("ko", "desktopOnboarding.header")))) << "the wizard speaks Korean";
  EXPECT_TRUE(waitUntil([&] { return localeOf(home) == "ko"; }));
}

// Long toasts in German and in Japanese show their whole text instead of two lines cut with an
// ellipsis: a phone joins and tells its long name (German), and the lab's "open it yourself" notice names
// its address when no browser opens it (Japanese). Each card is measured on the screen (toasts are
// drawn, not in the accessibility tree) and kept as a picture for a person to look at.
TEST_F(Journey, LongToastsShowTheirWholeTextInGermanAndJapanese) {
  const uint32_t card = AppColors::dark().surface.value & 0xFFFFFF;
  // How tall the newest toast's card is on the screen, once it has come to rest: its left edge
  // beside the kind tile, from the stack's top down (the stack sits 14 from the window's right
  // edge and 46 from its top, 340 wide). 0 when no card shows.
  auto restingCardHeight = [&](int atLeast) {
    const Rect window = app().geometry();
    const int x = window.x + window.width - 14 - 340 + 6, top = window.y + 46;
    int height = 0, before = -1;
    waitUntil([&] {
      const auto column = columnColours(x, top, 300);
      const auto first = std::find_if(column.begin(), column.end(), [&](uint32_t c) { return sameColour(c, card); });
      const auto end = std::find_if(first, column.end(), [&](uint32_t c) { return !sameColour(c, card); });
      before = std::exchange(height, static_cast<int>(end - first));
      return height >= atLeast && height == before;
    }, 4000);
    return height;
  };
  auto homeIn = [](const char* language) {
    Home home = returningGuest();
    const std::string config = home.path() + "/config/io.kestrune.desktop";
    g_mkdir_with_parents(config.c_str(), 0700);
    std::ofstream(config + "/preferences.json") << nlohmann::json{{"locale", language}}.dump();
    return home;
  };
  {
    SCOPED_TRACE("de: a phone with a long name joins and names itself");
    Home home = homeIn("de");
    start(home);
    const auto uri = pairingCodeOnScreen(*this, "pairing-code-de", "de");
    ASSERT_TRUE(uri);
    const auto session = openPairingUri(*uri);
    ASSERT_TRUE(session);
    Phone phone(0x10A6A3E1);
    phone.pair(*session);
    const std::string name = "Alexandra-Katharina von Hohenzollern-Sigmaringen";
    phone.sendJson({{"t", "join"}, {"k", session->sec}, {"id", "DSU-10A6A3E1"}, {"n", name}, {"seq", 1}}, session->p);
    // (the phone joins under its model's name, then the room notices its own name: that toast is
    // the newest, on top)
    ASSERT_TRUE(app().waitForOutput("„" + name + "“")) << app().output();
    // title and three lines of the message (two lines and a title stay below 70)
    const int height = restingCardHeight(78);
    EXPECT_GE(height, 78) << "the card is " << height << " px high";
    windowShot("toast-long-name-de");
    app_.reset();
  }
  {
    SCOPED_TRACE("ja: the lab's address when no browser opens it");
    Home home = homeIn("ja");
    // No program for web addresses: the machine's browser is taken off them for this user.
    std::ofstream(home.path() + "/config/mimeapps.list")
        << "[Removed Associations]\nx-scheme-handler/http=chromium.desktop;\nx-scheme-handler/https=chromium.desktop;\n";
    start(home, {"--location", "/telemetry-lab"});
    ASSERT_TRUE(clickText(catalogueText("ja", "telemetryLab.openBrowserBtn")));
    const std::string notice = catalogueText("ja", "telemetryLab.browserOpenFailedToast");
    ASSERT_TRUE(app().waitForOutput("toast " + notice.substr(0, notice.find("{}")))) << "no notice of the browser";
    // three lines of the message (two stay below 56)
    const int height = restingCardHeight(62);
    EXPECT_GE(height, 62) << "the card is " << height << " px high";
    windowShot("toast-lab-address-ja");
    app_.reset();
  }
}

// A phone that sends no name of its own: the room keeps the wire's default name, the desktop says
// "Player 1" in the user's language, in the toast, on its card and on the DSU lab's chips.
TEST_F(Journey, APhoneWithoutANameIsPlayerOneInTheUsersLanguage) {
  Home home = returningGuest();
  start(home);
  const auto session = sessionOnScreen(*this, "pairing-code-unnamed");
  ASSERT_TRUE(session);
  Phone phone(0x5EED0001);
  phone.pair(*session);
  phone.sendJson({{"t", "join"}, {"k", session->sec}, {"id", "DSU-5EED0001"}, {"seq", 1}}, session->p);
  EXPECT_TRUE(waitUntil([&] { return phone.gotPairAck(); }));
  EXPECT_TRUE(waitFor(named("Player 1"))) << "the card";
  windowShot("unnamed-phone-home");
  EXPECT_TRUE(absent(nameStartsWith("Oyuncu")));

  ASSERT_TRUE(clickText("Settings"));
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catAppearance")));
  ASSERT_TRUE(clickText("日本語"));
  ASSERT_TRUE(clickText(catalogueText("ja", "navigation.tabTelemetryLab")));
  EXPECT_TRUE(waitFor(nameStartsWith("P1 · プレイヤー 1（中継 127.0.0.1:"))) << "the lab's chip";
  EXPECT_TRUE(absent(nameStartsWith("P1 · Oyuncu")));
  windowShot("dsu-lab-ja");
}

// ---- privilege prompts ---------------------------------------------------------------------------

// On a desktop where the privilege prompt cannot ask (pkexec ends with 127: no authentication
// agent, no system bus; a stand-in pkexec first on PATH here), "Request Permission" says so on
// the screen, with what to do, instead of changing nothing silently.
TEST_F(Journey, APermissionPromptThatCannotOpenIsToldWithWhatToDo) {
  Home home = returningGuest();
  const std::string bin = home.path() + "/stand-in-bin";
  g_mkdir_with_parents(bin.c_str(), 0700);
  std::ofstream(bin + "/pkexec") << "#!/bin/sh\nexit 127\n";
  g_chmod((bin + "/pkexec").c_str(), 0755);
  const char* path = g_getenv("PATH");
  start(home, {"--location", "/settings"}, {{"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}});
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catPermissions")));
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.requestPermBtn")));
  std::string told = catalogueText("en", "desktop.privilegeCouldNotAskBody");
  told = catalogueText("en", "permissions.nameAccessibility") + ": " + told.substr(0, told.find("{}"));
  EXPECT_TRUE(app().waitForOutput("toast " + told + "pkexec ")) << "nothing told of the prompt";
  windowShot("permission-prompt-could-not-open");
}

// ---- a reset of the settings and its way back ----------------------------------------------------------

// The layout studio's line for an element (its layers list): "X: 30%   Y: 62%   Size: 100%".
std::string layerLine(const CockpitElementPlacement& p) {
  return "X: " + std::to_string(std::lround(p.x * 100)) + "%   Y: " + std::to_string(std::lround(p.y * 100)) +
         "%   Size: " + std::to_string(std::lround(p.scale * 100)) + "%";
}

// "Reset Settings to Defaults", pressed from the keyboard, also resets the controller layout: the
// layout studio shows the default one at once. The reset's Undo takes the focus, and Ctrl+Z (the
// toast still shown on another page) puts back everything the reset changed: the layout, the look
// and the player's name.
TEST_F(Journey, AResetShowsInTheLayoutStudioAtOnceAndCtrlZPutsEverythingBack) {
  const char* bundle = g_getenv("KESTRUNE_JOURNEY_BUNDLE");
  ASSERT_EQ(CockpitLayoutConfig::preloadPresets(std::string(bundle ? bundle : "build/release/bundle") + "/data/ui_assets"), 3);
  const DsuSettings& defaults = DsuSettings::defaults();
  const CockpitLayoutConfig standard = defaults.cockpitLayoutConfig();
  CockpitElementPlacement moved = standard.touchpadLayout.placementOf(CockpitElementId::leftStick);
  moved.x = 0.30;
  const CockpitLayoutConfig custom = standard.updateElement(CockpitElementId::leftStick, moved, /*withTouchpad=*/true);
  const std::string customLine = layerLine(moved);
  const std::string standardLine = layerLine(standard.touchpadLayout.placementOf(CockpitElementId::leftStick));
  ASSERT_NE(customLine, standardLine);
  DsuSettingsChanges changes;
  changes.cockpitLayoutConfig = custom;
  changes.themeMode = ThemeMode::light;
  changes.playerDisplayName = "Max";
  const DsuSettings mine = defaults.copyWith(changes);
  Home home = returningGuest();
  home.writeRecord("SettingsCubit", nlohmann::json::parse(mine.toJson().dump()));
  start(home, {"--location", "/layout-studio"});
  ASSERT_TRUE(waitFor(named(customLine))) << "the studio shows the stored layout";

  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabSettings"))) << "the rail's Settings";
  const std::string reset = catalogueText("en", "desktop.resetDefaultsBtn");
  ASSERT_TRUE(waitFor(named(reset)));
  ASSERT_TRUE(tabUntil(named(reset), 60));
  pressKeys("space");
  EXPECT_TRUE(waitUntil([&] {
    const auto record = home.record("SettingsCubit");
    return record.is_object() && record.value("themeMode", -1) != kLightThemeMode;
  }))
      << "not reset: " << home.record("SettingsCubit");
  const auto focused = focusedNow();
  ASSERT_TRUE(focused);
  EXPECT_TRUE(waitUntil([&] {
    const auto now = AccessibilityTree::focused(app().pid());
    return now && now->name == catalogueText("en", "layoutStudio.undoTooltip");
  })) << "the reset's Undo did not take the focus: " << *focused;
  windowShot("reset-undo-focused");

  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabLayoutStudio"))) << "the rail's Layout Studio";
  EXPECT_TRUE(waitFor(named(standardLine))) << "the studio shows the default layout at once";
  EXPECT_TRUE(absent(named(customLine)));
  windowShot("reset-layout-studio");

  pressKeys("ctrl+z");
  EXPECT_TRUE(waitFor(named(customLine))) << "Ctrl+Z did not put the layout back";
  EXPECT_TRUE(waitUntil([&] {
    const auto record = home.record("SettingsCubit");
    return record.is_object() && record.value("themeMode", -1) == kLightThemeMode &&
           record.contains("playerDisplayName") && record["playerDisplayName"] == "Max";
  })) << "the look and the name are not back: " << home.record("SettingsCubit");
  const DsuSettings after = DsuSettings::fromJson(nlohmann::ordered_json::parse(home.record("SettingsCubit").dump()));
  EXPECT_EQ(after.cockpitLayoutConfig(), custom);
  EXPECT_FALSE(app().exited());
}

// ---- ports and virtual gamepads the program cannot serve -------------------------------------------

// A catalogue text with its "{}" filled in order.
std::string filled(std::string text, const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    const size_t at = text.find("{}");
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
  }
  return text;
}

// Another program's UDP socket on a port of all addresses, as an emulator or a second tool holds one.
class HeldUdpPort {
 public:
  explicit HeldUdpPort(int port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~HeldUdpPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

std::string ownProgramName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Another program holds UDP 26810. A saved room port it holds is said to be held at the start,
// with the port phones reach instead. Applying DSU 27020 with room 26810 is "Not applied", names
// the holder and changes nothing, saved or served; a free room port beside 27020 is "Applied!",
// and the DSU Lab then watches 27020 without its chip being clicked.
TEST_F(Journey, AHeldRoomPortIsNotAppliedAndTheLabWatchesTheDsuPortInUse) {
  HeldUdpPort held(26810);
  ASSERT_TRUE(held.bound()) << "UDP 26810 could not be held for the journey";
  Home home = returningGuest();
  home.writeRecord("kestrune_desktop_custom_ports_v1", {{"roomPort", 26810}, {"baseRelayPort", 26760}});
  start(home, {"--location", "/settings"});
  const std::string heldTitle = filled(catalogueText("en", "desktopShellMenu.roomPortTakenTitle"), {"26810"});
  EXPECT_TRUE(app().waitForOutput("toast " + heldTitle + ": ")) << "the start does not say the saved room port is held";

  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catNetwork")));
  auto setField = [&](const std::string& label, const std::string& value) {
    auto field = waitFor([&](const Node& n) {
      return n.name == label && (n.role == "text" || n.role == "entry") && n.box.width > 0;
    });
    ASSERT_TRUE(field) << "no field named " << label;
    click(field->box);
    pressKeys("ctrl+a");
    typeText(value);
  };
  setField(catalogueText("en", "desktop.netEmulatorPortLabel"), "27020");
  setField(catalogueText("en", "desktop.netRoomPortLabel"), "26810");
  ASSERT_TRUE(clickControl(catalogueText("en", "desktop.netApplyPortsBtn")));
  const std::string refused =
      filled(catalogueText("en", "desktop.roomPortHeldByFeedback"), {"26810", ownProgramName(), std::to_string(::getpid())});
  EXPECT_TRUE(waitFor(contains(refused))) << "the held room port is not refused naming who holds it";
  EXPECT_FALSE(find(contains("Applied!")).has_value());
  windowShot("held-room-port-not-applied");
  const nlohmann::json saved = home.record("kestrune_desktop_custom_ports_v1");
  EXPECT_EQ(saved.value("baseRelayPort", 0), 26760) << saved;
  EXPECT_EQ(saved.value("roomPort", 0), 26810) << saved;

  setField(catalogueText("en", "desktop.netRoomPortLabel"), "26811");
  ASSERT_TRUE(clickControl(catalogueText("en", "desktop.netApplyPortsBtn")));
  EXPECT_TRUE(waitFor(named(filled(catalogueText("en", "desktop.portAppliedFeedback"), {"27020", "26811"}))));
  EXPECT_TRUE(waitUntil([&] {
    return home.record("kestrune_desktop_custom_ports_v1").value("roomPort", 0) == 26811;
  })) << home.record("kestrune_desktop_custom_ports_v1");

  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabTelemetryLab")));
  EXPECT_TRUE(waitFor(contains("127.0.0.1:27020 (P1)"))) << "the lab still watches another DSU port";
  EXPECT_FALSE(find(contains("127.0.0.1:26760")).has_value());
  windowShot("lab-follows-dsu-port");
  app().sendSignal(SIGTERM);
  EXPECT_EQ(app().waitForExit(), 0);
}

// A playing phone asks for virtual gamepads on a machine whose /dev/uinput this session cannot
// use: the desktop does not announce, show or save that mode, says why with the set-up to offer,
// and the phone hears the mode really in use.
TEST_F(Journey, VirtualGamepadsAreNeverAnnouncedWithoutTheDevice) {
  const bool usable = ::access("/dev/uinput", R_OK | W_OK) == 0;
  Home home = returningGuest();
  start(home);
  const auto session = sessionOnScreen(*this, "virtual-pads-code");
  ASSERT_TRUE(session);
  Phone phone(0x5A0D0001);
  phone.pair(*session);
  phone.sendJson({{"t", "join"}, {"k", session->sec}, {"id", "DSU-5A0D0001"}, {"n", "Aria"}, {"m", "Pixel 9"}, {"seq", 1}},
                 session->p);
  ASSERT_TRUE(waitFor(named("Aria")));
  ASSERT_TRUE(waitUntil([&] { return !phone.receivedJson("joined").empty(); }));
  const size_t joinedBefore = phone.receivedJson("joined").size();

  phone.sendJson({{"t", "output_mode"}, {"k", session->sec}, {"vg", true}, {"persona", "xboxSeries"}, {"p", 1}, {"seq", 2}},
                 session->p);
  ASSERT_TRUE(waitUntil([&] { return phone.receivedJson("joined").size() > joinedBefore; }))
      << "the phone hears nothing of its request";
  const nlohmann::json told = phone.receivedJson("joined").back();
  const std::string announced = catalogueText("en", "crossDevice.desktopOutputModeByPhoneTitle");
  if (usable) {
    EXPECT_EQ(told.value("vg", false), true) << told;
    EXPECT_TRUE(app().waitForOutput("toast " + announced + ": "));
    std::printf("[  JOURNEY ] this machine's /dev/uinput is usable: the gamepads were made\n");
  } else {
    EXPECT_EQ(told.value("vg", true), false) << "the phone is told the mode in use: " << told;
    const std::string title = catalogueText("en", "desktop.padsNotMadeTitle");
    const std::string why = filled(catalogueText("en", ::access("/dev/uinput", F_OK) == 0 ? "desktop.padsNoPermissionBody"
                                                                                           : "desktop.padsNoDeviceBody"),
                                   {"Xbox 360 + DSU", catalogueText("en", "cockpit.menuOutputDsuOnly")});
    EXPECT_TRUE(app().waitForOutput("toast " + title + ": " + why)) << "the desktop does not say why";
    windowShot("virtual-gamepads-not-made");
    // The toast is a Tab stop; its button reads its label once it has the focus.
    EXPECT_TRUE(tabUntil(named(catalogueText("en", "desktop.padsFixButton")), 40)) << "the set-up is not offered";
    EXPECT_EQ(app().output().find("toast " + announced), std::string::npos) << "virtual gamepads announced";
    EXPECT_FALSE(find(contains("Xbox 360")).has_value()) << "a chip or headline shows the mode not in use";
  }
  app().sendSignal(SIGTERM);
  EXPECT_EQ(app().waitForExit(), 0);
  const nlohmann::json saved = home.record("kestrune_desktop_custom_ports_v1");
  EXPECT_EQ(saved.is_object() && saved.value("isVirtualGamepadEnabled", false), usable) << saved;
}

// ---- toasts beside the pairing code ------------------------------------------------------------

// Three phones join at once and each is told in a toast: the stacked toasts stand beside the
// command center's pairing code, so a fourth phone's camera still reads it while they show.
TEST_F(Journey, StackedToastsLeaveThePairingCodeReadable) {
  Home home = returningGuest();
  start(home);
  const auto session = sessionOnScreen(*this, "pairing-code-before-toasts");
  ASSERT_TRUE(session);
  std::vector<std::unique_ptr<Phone>> phones;
  for (uint32_t i = 0; i < 3; ++i) {
    phones.push_back(std::make_unique<Phone>(0x70A57000 + i));
    phones.back()->pair(*session);
    const std::string id = "DSU-70A5700" + std::to_string(i);
    phones.back()->sendJson({{"t", "join"}, {"k", session->sec}, {"id", id}, {"n", "Toast Phone " + std::to_string(i + 1)}, {"seq", 1}},
                            session->p);
  }
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(app().waitForOutput("Toast Phone " + std::to_string(i))) << "no toast for phone " << i;
  }
  // The toasts stay four seconds and more: the code is read while they are on the screen.
  const std::string tooltip = catalogueText("en", "desktop.clickQrToEnlarge");
  const auto code = waitFor(described(tooltip), 2000);
  ASSERT_TRUE(code);
  windowShot("toasts-and-pairing-code");
  const Rect crop{code->box.x - 8, code->box.y - 8, code->box.width + 16, code->box.height + 16};
  const std::string path = artifactsDir() + "/pairing-code-under-toasts.png";
  ASSERT_TRUE(screenshot(path, crop));
  bool read = false;
  for (const std::string& t : readQrCodes(path)) read |= t.rfind(std::string(DsuPairingQrCodec::kUriPrefix), 0) == 0;
  EXPECT_TRUE(read) << "the toasts cover the pairing code (see " << path << ")";
}

// ---- a mistyped location ----------------------------------------------------------------------

// A mistyped --location opens a page that says nothing is there and offers the way home, focused:
// a click or Enter takes the user to the command center.
TEST_F(Journey, AMistypedLocationOffersTheWayHome) {
  Home home = returningGuest();
  for (const bool byKeyboard : {false, true}) {
    SCOPED_TRACE(byKeyboard ? "Enter" : "click");
    start(home, {"--location", "/layout-studi"});
    std::string nothing = catalogueText("en", "navigation.pageNotFound");
    nothing.replace(nothing.find("{}"), 2, "/layout-studi");
    ASSERT_TRUE(waitFor(named(nothing)));
    const std::string way = catalogueText("en", "navigation.goHomeButton");
    ASSERT_TRUE(waitFor(named(way))) << "no way home on the page";
    windowShot(byKeyboard ? "unknown-location-enter" : "unknown-location");
    if (byKeyboard) {
      pressKeys("Return");
    } else {
      ASSERT_TRUE(clickText(way));
    }
    EXPECT_TRUE(waitFor(nameStartsWith("Player Slots"))) << "the command center did not open";
    app().sendSignal(SIGTERM);
    EXPECT_EQ(app().waitForExit(), 0);
  }
}

// The smallest size the window asks the window manager for (the program's WM_NORMAL_HINTS, as
// xprop reads them), or {0, 0} when it names none.
std::pair<int, int> minimumSizeHint(const std::string& window) {
  std::istringstream lines(runTool({"xprop", "-id", window, "WM_NORMAL_HINTS"}));
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find("minimum size: ");
    if (at == std::string::npos) continue;
    int width = 0, height = 0;
    if (std::sscanf(line.c_str() + at, "minimum size: %d by %d", &width, &height) == 2) return {width, height};
  }
  return {0, 0};
}

// Eight phones that pair over loopback with the room's code from the screen, none giving a name of
// its own (and, with `quiet`, then stop sending, so that each card says its player's place is kept
// for a phone that is offline); then, in each density, every page and settings category, visited in
// the smallest window (800 × 520): none of them makes the window, or the least size it asks for,
// larger than 800 × 520. The DSU lab's eighteen endpoint chips raised it to 800 × 792 when each
// took a line of its own; the French cards' "Réservé · Hors ligne" to 834–860 wide in comfortable
// density, and the Japanese Layout Studio to 856 wide in handheld density (940–1072 once the window
// had been wide), its toolbar and cards sized after the width they had.
void Journey::everyPageKeepsTheSmallestWindow(const std::string& language, const std::vector<std::string>& densities,
                                              bool quiet) {
  const auto text = [&](const std::string& key) { return catalogueText(language, key); };
  Home home = returningGuest();
  home.writeRecord("WindowCubit", {{"uiDensity", densities.front()}, {"windowWidth", 800}, {"windowHeight", 520},
                                   {"isMaximized", false}});
  const std::string config = home.path() + "/config/io.kestrune.desktop";
  g_mkdir_with_parents(config.c_str(), 0700);
  std::ofstream(config + "/preferences.json") << nlohmann::json{{"locale", language}}.dump();
  start(home);
  // the home's headline names the phones connected, with the room's DSU port after the count
  const std::string headline = text("desktop.playerSlotsHeader").substr(0, text("desktop.playerSlotsHeader").find("{}"));
  ASSERT_TRUE(waitFor(nameStartsWith(headline))) << "no home";
  const auto uri = pairingCodeOnScreen(*this, "pairing-code-eight-phones-" + language, language);
  ASSERT_TRUE(uri);
  const auto session = openPairingUri(*uri);
  ASSERT_TRUE(session);
  std::vector<std::unique_ptr<Phone>> phones;
  for (uint32_t i = 1; i <= 8; ++i) {
    phones.push_back(std::make_unique<Phone>(0x8A000000u + i));
    phones.back()->pair(*session);
    char device[16];
    std::snprintf(device, sizeof(device), "DSU-8A%06X", i);
    phones.back()->sendJson({{"t", "join"}, {"k", session->sec}, {"id", device}, {"seq", 1}}, session->p);
    // (the lower cards lie below the page's fold at this size)
    std::string connected = text(i == 1 ? "desktop.statusConnectedLine" : "desktop.statusConnectedLineOther");
    connected.replace(connected.find("{}"), 2, std::to_string(i));
    connected = connected.substr(0, connected.find("  ·"));
    ASSERT_TRUE(waitFor(nameStartsWith(connected))) << "no \"" << connected << "\"";
  }
  if (quiet) {
    phones.clear();
    ASSERT_TRUE(waitFor(contains(text("desktop.slotReservedOffline")), 60000))
        << "no card says its phone is offline";
  }

  auto keepsItsSize = [&](const std::string& where) {
    // the page has done its layout once the window manager has what it asks for
    std::pair<int, int> hint;
    Rect geometry;
    int steady = 0;
    waitUntil([&] {
      const auto now = minimumSizeHint(app().window());
      const Rect g = app().geometry();
      steady = now == hint && g == geometry ? steady + 1 : 0;
      hint = now;
      geometry = g;
      return steady >= 3;
    });
    EXPECT_LE(hint.first, 800) << where << ": the window asks to be " << hint.first << " wide at least";
    EXPECT_LE(hint.second, 520) << where << ": the window asks to be " << hint.second << " high at least";
    EXPECT_EQ(geometry.width, 800) << where << " " << geometry;
    EXPECT_EQ(geometry.height, 520) << where << " " << geometry;
  };
  const std::map<std::string, std::string> densityChip{{"compact", "desktop.densityCompact"},
                                                       {"comfortable", "desktop.densityComfort"},
                                                       {"handheld", "desktop.densityHandheld"}};
  // The tabs, each with a text only its page shows. Each reading of the tree that tells a page has
  // come also finds the tab to press next (the tabs keep their place from page to page; a press
  // that missed would not bring the next page): reading a whole page with eight cards is the larger
  // part of this journey's time.
  const std::vector<std::pair<std::string, std::string>> tabs{
      {"navigation.tabLayoutStudio", "layoutStudio.title"},
      {"navigation.tabQuickActions", "desktop.syncToPhoneBtn"},
      {"navigation.tabTelemetryLab", "telemetryLab.fallbackOpenBtn"},
      {"navigation.tabSettings", "desktop.catNetwork"}};
  const std::vector<std::string> categories{"desktop.catProfile",    "desktop.catNetwork",
                                            "desktop.catAppearance", "desktop.catSensors",
                                            "desktop.catController", "desktop.catPermissions"};
  for (const std::string& density : densities) {
    SCOPED_TRACE(language + " " + density);
    const std::string shot = "eight-phones-800x520-" + language + "-" + density + "-";
    if (density != densities.front()) {
      // the settings show: the density is picked on their appearance page
      ASSERT_TRUE(clickControl(text("desktop.catAppearance")));
      ASSERT_TRUE(clickText(text(densityChip.at(density))));
      ASSERT_TRUE(waitUntil([&] { return home.record("WindowCubit").value("uiDensity", "") == density; }))
          << home.record("WindowCubit");
      ASSERT_TRUE(clickControl(text("navigation.tabLaunchpad")));
    }
    auto seen = waitForEach({nameStartsWith(headline), named(text(tabs.front().first))});
    ASSERT_TRUE(seen) << "no home, or nothing says \"" << text(tabs.front().first) << "\"";
    keepsItsSize("home");
    windowShot(shot + "home");
    Node next = (*seen)[1];
    for (size_t i = 0; i < tabs.size(); ++i) {
      const auto& [tab, shows] = tabs[i];
      SCOPED_TRACE(tab);
      click(next.box);
      // with the page, the next tab to press (the settings' categories are looked for once the
      // page has done its layout: a category missed would leave its page unvisited unseen)
      std::vector<Predicate> look{named(text(shows))};
      if (i + 1 < tabs.size()) look.push_back(named(text(tabs[i + 1].first)));
      seen = waitForEach(look);
      ASSERT_TRUE(seen) << "the page of " << tab << " does not show, or nothing on it says \""
                        << (i + 1 < tabs.size() ? text(tabs[i + 1].first) : text(shows)) << "\"";
      if (i + 1 < tabs.size()) next = (*seen)[1];
      if (!quiet && tab == "navigation.tabTelemetryLab") {
        // the first player's chip shows; the later ones are reached by scrolling the chips' area
        ASSERT_TRUE(waitFor(nameStartsWith("P1 · Player 1 (Relay 127.0.0.1:"))) << "the first player's chip";
      }
      keepsItsSize(tab);
      windowShot(shot + tab);
    }
    for (const std::string& category : categories) {
      SCOPED_TRACE(category);
      ASSERT_TRUE(clickControl(text(category)));
      keepsItsSize(category);
    }
    // back home after the lab: the window did not stay grown
    ASSERT_TRUE(clickControl(text("navigation.tabLaunchpad")));
    seen = waitForEach({nameStartsWith(headline), named(text("navigation.tabSettings"))});
    ASSERT_TRUE(seen) << "no home, or nothing says \"" << text("navigation.tabSettings") << "\"";
    keepsItsSize("home again");
    click((*seen)[1].box);
  }
}

TEST_F(Journey, EveryPageKeepsTheSmallestWindowWithEightPhones) {
  everyPageKeepsTheSmallestWindow("en", {"comfortable"}, /*quiet=*/false);
}

TEST_F(Journey, EveryPageKeepsTheSmallestWindowInFrenchInEveryDensityWithEightQuietPhones) {
  everyPageKeepsTheSmallestWindow("fr", {"compact", "comfortable", "handheld"}, /*quiet=*/true);
}

TEST_F(Journey, EveryPageKeepsTheSmallestWindowInJapaneseInEveryDensityWithEightQuietPhones) {
  everyPageKeepsTheSmallestWindow("ja", {"compact", "comfortable", "handheld"}, /*quiet=*/true);
}

// The Japanese Layout Studio, once the window was wide, lets it shrink to the smallest size in one
// request, in every density: its least width stayed at 916–956 after the window had been wide, so
// the first request to 800 × 520 ended that wide and only a second one reached 800.
TEST_F(Journey, TheJapaneseLayoutStudioShrinksToTheSmallestWindowInOneRequest) {
  const auto text = [](const std::string& key) { return catalogueText("ja", key); };
  for (const char* density : {"compact", "comfortable", "handheld"}) {
    SCOPED_TRACE(density);
    Home home = returningGuest();
    home.writeRecord("WindowCubit", {{"uiDensity", density}, {"windowWidth", 1920}, {"windowHeight", 1080},
                                     {"isMaximized", false}});
    const std::string config = home.path() + "/config/io.kestrune.desktop";
    g_mkdir_with_parents(config.c_str(), 0700);
    std::ofstream(config + "/preferences.json") << nlohmann::json{{"locale", "ja"}}.dump();
    start(home);
    ASSERT_TRUE(clickText(text("navigation.tabLayoutStudio")));
    ASSERT_TRUE(waitFor(named(text("layoutStudio.title")))) << "the Layout Studio";
    // wide, and laid out as wide: the least size asked for has stopped changing
    auto settledHint = [&] {
      std::pair<int, int> hint;
      int steady = 0;
      waitUntil([&] {
        const auto now = minimumSizeHint(app().window());
        steady = now == hint ? steady + 1 : 0;
        hint = now;
        return steady >= 3;
      });
      return hint;
    };
    ASSERT_TRUE(waitUntil([&] { return app().geometry().width == 1920; })) << app().geometry();
    settledHint();
    runTool({"xdotool", "windowsize", app().window(), "800", "520"});
    const bool shrunk = waitUntil([&] { return app().geometry().width == 800 && app().geometry().height == 520; }, 15000);
    const auto hint = settledHint();
    EXPECT_TRUE(shrunk) << "one request to 800x520 left the window at " << app().geometry() << ", its least size "
                        << hint.first << "x" << hint.second;
    windowShot(std::string("layout-studio-ja-shrunk-") + density);
    app().sendSignal(SIGTERM);
    EXPECT_EQ(app().waitForExit(), 0);
  }
}

// Japanese Quick Actions in handheld density show every text whole inside the panel that scrolls
// it, at the widths where a column was cut (900–916).
TEST_F(Journey, JapaneseHandheldQuickActionsCutNoColumn) {
  const auto text = [](const std::string& key) { return catalogueText("ja", key); };
  Home home = returningGuest();
  home.writeRecord("WindowCubit", {{"uiDensity", "handheld"}, {"windowWidth", 1280}, {"windowHeight", 800},
                                   {"isMaximized", false}});
  const std::string config = home.path() + "/config/io.kestrune.desktop";
  g_mkdir_with_parents(config.c_str(), 0700);
  std::ofstream(config + "/preferences.json") << nlohmann::json{{"locale", "ja"}}.dump();
  start(home);
  ASSERT_TRUE(clickText(text("navigation.tabQuickActions")));
  ASSERT_TRUE(waitFor(named(text("desktop.syncToPhoneBtn")))) << "Quick Actions";
  for (int width : {916, 908, 900}) {
    SCOPED_TRACE(width);
    runTool({"xdotool", "windowsize", app().window(), std::to_string(width), "700"});
    ASSERT_TRUE(waitUntil([&] { return app().geometry().width == width; })) << app().geometry();
    ASSERT_TRUE(waitSteady({named(text("desktop.syncToPhoneBtn"))}));
    // each text against the nearest scroll pane around it (the tree lists a node's parents before it)
    std::vector<Node> around;
    std::vector<std::string> cut;
    for (const Node& n : showing()) {
      while (!around.empty() && around.back().depth >= n.depth) around.pop_back();
      const auto pane = std::find_if(around.rbegin(), around.rend(), [](const Node& a) { return a.role == "scroll pane"; });
      if (pane != around.rend() && n.role == "label" && !n.name.empty() && n.box.width > 0 &&
          (n.box.x < pane->box.x - 1 || n.box.x + n.box.width > pane->box.x + pane->box.width + 1)) {
        cut.push_back(::testing::PrintToString(n) + " in " + ::testing::PrintToString(pane->box));
      }
      around.push_back(n);
    }
    std::string list;
    for (const std::string& c : cut) list += "\n  " + c;
    EXPECT_TRUE(cut.empty()) << cut.size() << " texts reach out of their panel:" << list;
    windowShot("quick-actions-ja-handheld-" + std::to_string(width));
  }
}

// ---- names and stops for assistive technologies -----------------------------------------------

// Tab round the window from where the focus is (Shift+Tab `backward`): the stops in order, until
// one comes again (or `most` presses).
std::vector<Node> Journey::tabRound(int most, bool backward) {
  std::vector<Node> stops;
  for (int i = 0; i < most; ++i) {
    const std::optional<Node> now = tabFrom(stops.empty() ? nullptr : &stops.back(), backward);
    if (!now) break;
    const bool again = std::any_of(stops.begin(), stops.end(), [&](const Node& n) {
      return n.box == now->box && n.role == now->role && n.name == now->name;
    });
    if (again) break;
    stops.push_back(*now);
  }
  return stops;
}

// The icon-only controls Tab reaches on the home and in the slot dialog have a name assistive
// technologies read (an icon alone says nothing): the window's own buttons, the pairing code's
// refresh, the dialog's close. A slot card says its player and what the slot is doing, not only
// "P1"; the home's Tab order reads the cards before the pairing pane beside them. A switch row is
// one stop, the switch itself, named by its row, and Tab and Shift+Tab go on past it (each switch
// row used to hold the focus on the control before it).
TEST_F(Journey, EveryControlTabReachesHasANameInReadingOrder) {
  Home home = returningGuest();
  home.writeRecord("WindowCubit", {{"uiDensity", "compact"}, {"windowWidth", 1080}, {"windowHeight", 680},
                                   {"isMaximized", false}});
  start(home);
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
  ASSERT_TRUE(pairingCodeOnScreen(*this, "pairing-code-named-controls"));
  // a player in slot 1 (the demo player), whose card opens its dialog
  const size_t emptyBefore = count(named("Empty Slot"));
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.addDemoPlayer")));
  ASSERT_TRUE(waitUntil([&] { return count(named("Empty Slot")) + 1 == emptyBefore; })) << "no demo player";
  auto indexOf = [](const std::vector<Node>& stops, const Predicate& match) {
    const auto at = std::find_if(stops.begin(), stops.end(), match);
    return at == stops.end() ? -1 : static_cast<int>(at - stops.begin());
  };

  std::vector<Node> stops = tabRound(80);
  ASSERT_GE(stops.size(), 10u) << "Tab reached few controls on the home";
  for (const char* key : {"common.minimizeWindow", "common.maximizeWindow", "common.close",
                          "desktopShellMenu.refreshQr"}) {
    EXPECT_GE(indexOf(stops, named(catalogueText("en", key))), 0) << "no stop named \"" << catalogueText("en", key) << "\"";
  }
  const int card = indexOf(stops, nameStartsWith("P1 · "));
  EXPECT_GE(card, 0) << "the first slot card is no stop of its own, or says only its badge";
  const int refresh = indexOf(stops, named(catalogueText("en", "desktopShellMenu.refreshQr")));
  EXPECT_LT(card, refresh) << "the pairing pane comes before the cards";
  windowShot("named-controls-home");

  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabSettings")));
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catAppearance")));
  const std::string reduceMotion = catalogueText("en", "desktop.reduceMotionTitle");
  ASSERT_TRUE(waitFor(named(reduceMotion)));
  for (const bool backward : {false, true}) {
    const char* way = backward ? "Shift+Tab" : "Tab";
    stops = tabRound(120, backward);
    std::vector<Node> switchStops;
    for (const Node& n : stops) {
      if (n.name == reduceMotion) switchStops.push_back(n);
    }
    ASSERT_EQ(switchStops.size(), 1u) << way << ": the switch row takes " << switchStops.size() << " stops; the round "
                                      << stops.size() << " stops, last " << ::testing::PrintToString(stops.back());
    EXPECT_TRUE(switchStops[0].role == "toggle button" || switchStops[0].role == "switch") << switchStops[0];
    // and on past it: the round goes on after the switch and comes back round to where it began
    EXPECT_NE(stops.back().name, reduceMotion) << way << " stops at the switch";
  }

  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabLaunchpad")));
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
  const auto badge = waitFor(named("P1"));
  ASSERT_TRUE(badge);
  click(badge->box);
  ASSERT_TRUE(waitFor(named(catalogueText("en", "desktop.slotDialogLayoutTitle")))) << "the slot dialog opens";
  stops = tabRound(60);
  EXPECT_GE(indexOf(stops, named(catalogueText("en", "common.close"))), 0) << "the dialog's close has no name";
  windowShot("named-controls-slot-dialog");
}

// ---- keyboard: nothing behind a dialog, arrows that only look, focus that comes back ----------------

// Presses `keys`, then Tab, and waits until the Tab has moved the focus: the keys before it have been
// taken in by then (the program handles its keys in the order they come). The focus after the Tab.
std::optional<Node> pressThenTab(Journey& journey, const std::string& keys) {
  const std::optional<Node> was = journey.focusedNow(3000);
  pressKeys(keys);
  return journey.tabFrom(was ? &*was : nullptr);
}

// With a dialog open no shortcut acts behind it: Ctrl+3 and Ctrl+2 left the slot dialog floating
// over the settings and Quick Actions, and Ctrl+W ended the program with the dialog open. Closing a
// dialog gives the focus back to the card that opened it, also when the dialog was one the slot
// dialog opened (the second screen's), and with no dialog open the shortcuts act.
TEST_F(Journey, NoShortcutActsBehindAnOpenDialogAndClosingOneGivesTheFocusBack) {
  Home home = returningGuest();
  start(home);
  ASSERT_TRUE(waitFor(nameStartsWith("Player Slots")));
  ASSERT_TRUE(pairingCodeOnScreen(*this, "pairing-code-dialog-shortcuts"));
  const size_t emptyBefore = count(named("Empty Slot"));
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.addDemoPlayer")));
  ASSERT_TRUE(waitUntil([&] { return count(named("Empty Slot")) + 1 == emptyBefore; })) << "no demo player";
  const Predicate firstCard = nameStartsWith("P1 · ");
  ASSERT_TRUE(tabUntil(firstCard, 60)) << "Tab does not reach the first slot card";
  const std::string layoutTitle = catalogueText("en", "desktop.slotDialogLayoutTitle");
  auto dialogShows = [&] { return find([](const Node& n) { return n.role == "dialog" && n.box.width > 0; }).has_value(); };
  auto focusOnCard = [&](const char* after) {
    std::optional<Node> focus;
    EXPECT_TRUE(waitUntil([&] { return (focus = focusedNow(1000)) && firstCard(*focus); }))
        << "after " << after << " the focus is on " << ::testing::PrintToString(focus);
  };

  pressKeys("Return");
  ASSERT_TRUE(waitFor(named(layoutTitle))) << "Enter on the card opens its dialog";
  std::optional<Node> focus;
  ASSERT_TRUE(waitUntil([&] { return (focus = focusedNow(1000)) && !firstCard(*focus); })) << "the dialog takes the focus";
  const std::string network = catalogueText("en", "desktop.catNetwork");
  const std::string sync = catalogueText("en", "desktop.syncToPhoneBtn");
  for (const char* shortcut : {"ctrl+3", "ctrl+2", "ctrl+w", "ctrl+q"}) {
    focus = pressThenTab(*this, shortcut);
    ASSERT_FALSE(app().exited()) << shortcut << " ended the program with a dialog open";
    EXPECT_TRUE(focus && isRealControl(*focus)) << "after " << shortcut << " and Tab the focus is on "
                                                << ::testing::PrintToString(focus);
    EXPECT_TRUE(find(named(layoutTitle))) << shortcut << " closed the dialog";
    EXPECT_TRUE(absent(named(network))) << shortcut << " opened the settings behind the dialog";
    EXPECT_TRUE(absent(named(sync))) << shortcut << " opened Quick Actions behind the dialog";
  }
  windowShot("dialog-keeps-the-shortcuts");
  pressKeys("Escape");
  ASSERT_TRUE(waitGone(named(layoutTitle))) << "Escape closes the dialog";
  focusOnCard("the slot dialog closed");

  // A dialog the slot dialog opens: the second screen's; closed, the focus is on the card again.
  pressKeys("Return");
  ASSERT_TRUE(waitFor(named(layoutTitle)));
  const std::string secondScreenRow = catalogueText("en", "desktop.slotDialogSecondScreenTitle");
  ASSERT_TRUE(tabUntil(named(secondScreenRow), 30)) << "Tab does not reach the second screen's row";
  pressKeys("Return");
  ASSERT_TRUE(waitFor(named(catalogueText("en", "secondScreen.title")))) << "the second screen's dialog opens";
  ASSERT_TRUE(waitGone(named(layoutTitle)));
  pressKeys("Escape");
  ASSERT_TRUE(waitUntil([&] { return !dialogShows(); })) << "Escape closes the second screen's dialog";
  focusOnCard("the second screen's dialog closed");

  // With no dialog open the shortcut acts.
  pressKeys("ctrl+3");
  EXPECT_TRUE(waitFor(named(network))) << "Ctrl+3 opens the settings";
}

// The settings' languages from the keyboard: the arrows move the focus from language to language
// and change none (each arrow used to translate the whole program on the way to the wanted one);
// Space takes the focused language.
TEST_F(Journey, ArrowKeysLookThroughTheLanguagesAndSpaceTakesOne) {
  Home home = returningGuest();
  start(home, {"--location", "/settings"});
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catAppearance")));
  const std::string appearance = catalogueText("en", "desktop.catAppearance");
  const auto english = waitSteady({named("English"), named("Español")});
  ASSERT_TRUE(english) << "the language choice shows and settles";
  auto around = [](const Node& label) {
    return [label](const Node& n) {
      return isRealControl(n) && n.box.contains(label.box.centerX(), label.box.centerY()) &&
             n.box.width < label.box.width + 120;
    };
  };
  ASSERT_TRUE(tabUntil(around((*english)[0]), 60)) << "Tab does not reach the chosen language";
  std::optional<Node> focus;
  for (int i = 0; i < 2; ++i) {
    const std::optional<Node> was = focusedNow(2000);
    pressKeys("Right");
    ASSERT_TRUE(waitUntil([&] { return (focus = focusedNow(1000)) && was && !(focus->box == was->box); }))
        << "Right did not move the focus from " << ::testing::PrintToString(was);
  }
  const auto spanish = find(named("Español"));
  ASSERT_TRUE(spanish);
  EXPECT_TRUE(around(*spanish)(*focus)) << "two Rights from English: " << *focus;
  EXPECT_EQ(localeOf(home), "") << "an arrow changed the language";
  EXPECT_TRUE(find(named(appearance))) << "an arrow translated the page";
  pressKeys("space");
  EXPECT_TRUE(waitUntil([&] { return localeOf(home) == "es"; })) << "Space did not take Español";
  EXPECT_TRUE(waitFor(named(catalogueText("es", "desktop.catAppearance")))) << "the page in Spanish";
}

std::optional<std::string> focusOutsideWindow(Journey& journey, const Node& focused);
std::string focusPathText(const std::vector<Node>& path);
struct TabRound;
TabRound walkTabRound(Journey& journey, bool backward, bool dialogOnly, int most);

// Choosing a layer in the Layout Studio with Space rebuilds the side panel around it: the focus
// stays on the chosen layer (it fell out of the page, and the next Tab began at the title bar), in
// view (the new panel started at its top, with the layer below the window's edge).
TEST_F(Journey, ChoosingALayerWithSpaceKeepsTheFocusOnIt) {
  Home home = returningGuest();
  start(home, {"--location", "/layout-studio"});
  ASSERT_TRUE(waitFor(named(catalogueText("en", "layoutStudio.title"))));
  const std::string layer = catalogueText("en", "layoutStudio.elemRightStick");
  ASSERT_TRUE(waitSteady({named(layer)})) << "the layers show and settle";
  auto stops = tabUntil(named(layer), 80);
  ASSERT_TRUE(stops) << "Tab does not reach the layer";
  const Node row = stops->back();
  pressKeys("space");
  ASSERT_TRUE(waitFor(nameStartsWith(layer + "   X:"))) << "Space selects the layer";
  std::optional<Node> focus;
  EXPECT_TRUE(waitUntil([&] { return (focus = focusedNow(1000)) && focus->name == layer; }))
      << "after Space the focus is on " << ::testing::PrintToString(focus);
  if (focus && focus->name == layer) {
    const auto outside = focusOutsideWindow(*this, *focus);
    EXPECT_FALSE(outside) << "after Space on the layer " << outside.value_or("");
  }
  focus = tabFrom(focus ? &*focus : nullptr);
  EXPECT_TRUE(focus && isRealControl(*focus) && focus->box.y >= row.box.y - 4)
      << "the Tab after the layer goes to " << ::testing::PrintToString(focus);
  windowShot("layout-studio-layer-chosen-by-keyboard");
}

void expectFocusOnChosenItem(Journey& journey, const std::string& item, const std::string& how, bool pageTakesIt);
// Space or Enter on the "Layout Studio" item of the rail opens the studio with the focus kept on
// the item, as every other item keeps it (the studio's canvas took it).
TEST_F(Journey, SpaceOrEnterOnTheLayoutStudioItemKeepsTheFocusOnIt) {
  Home home = returningGuest();
  start(home);
  const std::string studio = catalogueText("en", "navigation.tabLayoutStudio");
  const std::string launchpad = catalogueText("en", "navigation.tabLaunchpad");
  ASSERT_TRUE(waitSteady({named(launchpad)})) << "the home page shows and settles";
  for (const char* key : {"space", "Return"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(tabUntil(named(studio), 200)) << "Tab reaches the item";
    pressKeys(key);
    ASSERT_TRUE(waitFor(named(catalogueText("en", "layoutStudio.title")))) << "the studio opens";
    expectFocusOnChosenItem(*this, studio, std::string(key) + " on the item", /*pageTakesIt=*/false);
    // back home for the next key, from the keyboard: the item before it in the rail
    pressKeys("shift+Tab");
    std::optional<Node> back;
    ASSERT_TRUE(waitUntil([&] { return (back = focusedNow(1000)) && back->name == launchpad; }))
        << "Shift+Tab from the item goes to " << ::testing::PrintToString(back);
    pressKeys("space");
    expectFocusOnChosenItem(*this, launchpad, "Space on the home item", false);
  }
}

// The Layout Studio's side tabs in the smallest window, where the page scrolls: a tab chosen from
// the keyboard (the arrow keys move the choice within the group) keeps the focus, and the tree
// tells the focused tab showing and where it is on the screen, inside the window.
TEST_F(Journey, TheStudiosTabsChosenByKeyboardAreToldShowingWhereTheyAre) {
  struct Look { const char* language; const char* density; int width, height; };
  for (const Look look : {Look{"en", "compact", 800, 520}, Look{"fr", "handheld", 800, 520}, Look{"en", "comfortable", 1080, 680},
                          Look{"fr", "handheld", 1920, 1080}}) {
    const std::string where = std::string(look.language) + " " + look.density + " " + std::to_string(look.width) + "x" +
                              std::to_string(look.height);
    SCOPED_TRACE(where);
    homes_.push_back(std::make_unique<Home>(/*firstStart=*/false));
    Home& home = *homes_.back();
    home.writeRecord("WindowCubit", {{"uiDensity", look.density}, {"windowWidth", look.width}, {"windowHeight", look.height},
                                     {"isMaximized", false}});
    const std::string config = home.path() + "/config/io.kestrune.desktop";
    g_mkdir_with_parents(config.c_str(), 0700);
    std::ofstream(config + "/preferences.json") << nlohmann::json{{"locale", look.language}}.dump();
    start(home, {"--location", "/layout-studio"});
    const auto text = [&](const std::string& key) { return catalogueText(look.language, key); };
    const std::string layers = text("layoutStudio.tabLayers"), templates = text("layoutStudio.tabTemplates");
    // The studio opens with the keyboard on its canvas, kept whole in view: in the small handheld
    // window that scrolls the page's title away, so the canvas tells that the studio shows.
    ASSERT_TRUE(waitSteady({[](const Node& n) { return n.focused && n.role == "drawing area"; }}))
        << "the studio shows and settles";
    // Below the canvas in a small window, out of view until the focus reaches them.
    auto stops = tabUntil(named(layers), 80);
    ASSERT_TRUE(stops) << "Tab does not reach the tabs";
    for (const auto& step : {std::pair{"Right", templates}, std::pair{"Left", layers}}) {
      const std::string key = step.first, tab = step.second;
      SCOPED_TRACE(tab);
      pressKeys(key);
      std::optional<Node> focus;
      const bool told =
          waitUntil([&] { return (focus = focusedNow(1000)) && focus->name == tab && focus->showing; }, 10000);
      EXPECT_TRUE(told) << key << " on the tabs leaves the focus at"
                        << focusPathText(AccessibilityTree::focusPath(app().pid()));
      if (told) {
        const auto outside = focusOutsideWindow(*this, *focus);
        EXPECT_FALSE(outside) << key << " on the tabs: " << outside.value_or("");
      }
      windowShot("layout-studio-tab-" + where + "-" + tab);
      if (tab != templates) continue;
      // Down into the templates and back: the page scrolls, the tab comes back into view. Each
      // press is waited for (the focus leaves the control that had it), so the tab read at the end
      // is the one the last Shift+Tab reached, not the one the first Tab has not left yet.
      std::optional<Node> at = focus;
      for (const bool backward : {false, false, false, true, true, true}) {
        at = tabFrom(at ? &*at : nullptr, backward);
        ASSERT_TRUE(at) << "nothing has the focus after a Tab from the tabs";
      }
      const bool back =
          waitUntil([&] { return (focus = focusedNow(1000)) && focus->name == tab && focus->showing; }, 10000);
      EXPECT_TRUE(back) << "three Tabs and three Shift+Tabs from the tab leave the focus at"
                        << focusPathText(AccessibilityTree::focusPath(app().pid()));
      if (back) {
        const auto outside = focusOutsideWindow(*this, *focus);
        EXPECT_FALSE(outside) << "back on the tab: " << outside.value_or("");
      }
    }
    app().sendSignal(SIGTERM);
    EXPECT_EQ(app().waitForExit(), 0);
  }
}

// ---- keyboard: the whole Tab round of every page, settings section and dialog ----------------------

// One Tab round (or Shift+Tab round) of a page or a dialog, press by press.
struct TabRound {
  std::vector<Node> stops;          // the controls reached, in order, the first one first
  std::vector<std::string> faults;  // a press that left the focus where it was, a stop that is no control, no way round
  std::vector<Node> missed;         // controls that take the focus but the round never reached
  bool toastShowed = false;         // a toast showed during the round (a stop of its own while it does)
};

// The controls of the program that take the keyboard and show now, in tree order, and the one the
// focus is on (nullopt: none of them). With `dialogOnly`, only those of the topmost dialog (the page
// behind it is out of reach on purpose). A control is known by its id: its box moves as a page
// scrolls to the focus. Radio buttons of one group count together (the group is one stop; its
// arrows move within it): `group` gives each control's group, its own id for any other control.
struct FocusOrder {
  std::vector<Node> controls;
  std::map<std::string, std::string> group;
  std::optional<Node> focused;      // the focused control
  std::optional<Node> focusedNode;  // whatever has the focus, a control or not
};

// Containers GTK lets take the focus only to hand it on to what they hold (a scrolled pane): no stop
// of their own. One that holds the focus is the fault: what is typed goes nowhere.
bool passesTheFocusOn(const Node& n) {
  static const std::set<std::string> roles = {"scroll pane", "viewport", "panel", "filler", "layered pane",
                                              "frame", "dialog", "split pane"};
  return roles.count(n.role) > 0;
}

FocusOrder focusOrder(const std::vector<Node>& tree, bool dialogOnly) {
  size_t from = 0, to = tree.size();
  if (dialogOnly) {
    for (size_t i = 0; i < tree.size(); ++i) {
      if (tree[i].role != "dialog") continue;
      from = i + 1;
      to = from;
      while (to < tree.size() && tree[to].depth > tree[i].depth) ++to;
    }
  }
  FocusOrder order;
  for (size_t i = 0; i < tree.size(); ++i) {
    const Node& n = tree[i];
    if (n.focused) order.focusedNode = n;
    if (i < from || i >= to || !n.focusable || passesTheFocusOn(n) || n.box.width <= 0 || n.box.height <= 0) continue;
    std::string group = n.id;
    if (n.role == "radio button") {
      size_t parent = i;
      while (parent > 0 && tree[parent].depth >= n.depth) --parent;
      group = "radio group of " + tree[parent].id;
    }
    if (n.focused) order.focused = n;
    order.controls.push_back(n);
    order.group[n.id] = group;
  }
  return order;
}

// A focus path (AccessibilityTree::focusPath) in a failure's words: one node a line, the focused one last.
std::string focusPathText(const std::vector<Node>& path) {
  if (path.empty()) return " nothing";
  std::string text;
  for (const Node& n : path) text += "\n    " + std::string(n.depth, ' ') + ::testing::PrintToString(n);
  return text;
}

// ---- the focus in view, and after a page change ----------------------------------------------------

// Where a focused control lies outside the part of the program's window that shows it (its box on
// the screen not whole inside the window and every scrolled pane round it), in a failure's words;
// nullopt while it lies inside. A control the focus moved to is scrolled into view once the window
// has laid it out: it is looked at again until the common deadline before it counts as outside (or
// until the focus has gone on elsewhere).
std::optional<std::string> focusOutsideWindow(Journey& journey, const Node& focused) {
  auto within = [](const Rect& box, const Rect& area) {
    return box.width > 0 && box.height > 0 && box.x >= area.x && box.y >= area.y &&
           box.x + box.width <= area.x + area.width && box.y + box.height <= area.y + area.height;
  };
  // The window cut by the scrolled panes the focus lies in: what of them shows.
  auto visiblePart = [&](const Rect& window) {
    int left = window.x, top = window.y, right = window.x + window.width, bottom = window.y + window.height;
    const std::vector<Node> path = AccessibilityTree::focusPath(journey.app().pid());
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      const Node& n = path[i];
      if ((n.role != "scroll pane" && n.role != "viewport") || !n.showing || n.box.width <= 0 || n.box.height <= 0 ||
          n.box.x == INT_MIN) {
        continue;
      }
      left = std::max(left, n.box.x);
      top = std::max(top, n.box.y);
      right = std::min(right, n.box.x + n.box.width);
      bottom = std::min(bottom, n.box.y + n.box.height);
    }
    return Rect{left, top, std::max(0, right - left), std::max(0, bottom - top)};
  };
  Rect window = journey.app().geometry();
  Rect visible = visiblePart(window);
  if (within(focused.box, visible)) return std::nullopt;
  std::optional<Node> now;
  const bool cameIn = waitUntil(
      [&] {
        window = journey.app().geometry();
        now = AccessibilityTree::focused(journey.app().pid());
        if (!now || now->id != focused.id) return true;
        visible = visiblePart(window);
        return within(now->box, visible);
      },
      10000);
  if (cameIn) return std::nullopt;
  return "the focused control lies outside the part of the window that shows it " + ::testing::PrintToString(visible) +
         " (the window " + ::testing::PrintToString(window) + "): " + ::testing::PrintToString(now ? *now : focused);
}

// After a page (or a settings section) changed from the keyboard the focus is on the navigation
// item that was chosen, as a sidebar keeps it on its row: a focus the page change dropped sends the
// next Tab back to the title bar, 5 to 10 stops before the page.
// A page that takes the keyboard itself when it opens (the Layout Studio's canvas, for its undo and
// redo keys) keeps it: `pageTakesIt` then only asks for a focus on a control.
void expectFocusOnChosenItem(Journey& journey, const std::string& item, const std::string& how, bool pageTakesIt) {
  std::optional<Node> focused;
  const bool kept = waitUntil(
      [&] {
        focused = AccessibilityTree::focused(journey.app().pid());
        return focused && (focused->name == item || (pageTakesIt && focused->focusable));
      },
      10000);
  EXPECT_TRUE(kept) << how << " to \"" << item << "\" left the focus "
                    << (focused ? "on " + ::testing::PrintToString(*focused) : std::string("nowhere")) << "; the focus is at"
                    << focusPathText(AccessibilityTree::focusPath(journey.app().pid()));
}

// Changes the page as a keyboard user does: with `shortcut` ("ctrl+2") when given, else Tab to the
// navigation item that says `item`, then Space; the focus must stay on that item.
void changePlaceByKeyboard(Journey& journey, const std::string& item, const std::string& shortcut,
                           bool pageTakesIt) {
  if (!shortcut.empty()) {
    pressKeys(shortcut);
  } else {
    ASSERT_TRUE(journey.tabUntil(named(item), 200)) << "Tab reaches \"" << item << "\"";
    pressKeys("space");
  }
  expectFocusOnChosenItem(journey, item, shortcut.empty() ? "Space on the item" : shortcut, pageTakesIt);
}

// Walks the round from where the focus is: one press after another, each of which must move the
// focus to another control, until the focus is back where the round began. Every control seen on
// the way (a scrolled list shows more of its own as the focus goes down it) must have been reached.
//
// Each look is cheap: the tree is never walked node by node. A reading asks the program for the
// enabled controls that show, the dialogs and the focus (it walks its own tree for them), then only
// about those and what lies above them (AccessibilityTree::controlsShowing). Between readings a look
// after a press asks for the ids of what shows and of the enabled controls that show, and for the
// focused control: while those ids are the ones of the last reading and the focus is on a control
// that reading listed, the reading still holds (nothing came or went, scrolled in or out, became
// enabled or disabled), and only the focused control is read afresh. A page that scrolls, rebuilds
// or opens something, a focus on anything the reading did not list, and a press that seems to leave
// the focus in place or loses it, are read again before anything is decided.
TabRound walkTabRound(Journey& journey, bool backward, bool dialogOnly, int most = 150) {
  TabRound round;
  const char* key = backward ? "shift+Tab" : "Tab";
  const int pid = journey.app().pid();
  const size_t logBefore = journey.app().output().size();
  const bool toastAtStart = journey.toastShows();
  FocusOrder order;
  std::map<std::string, Node> seen;       // every control shown during the round, by id
  std::map<std::string, std::string> groups;
  std::vector<std::string> shownIds, controlIds;  // what showed at the last reading
  std::map<std::string, size_t> known;            // the controls of that reading, by id
  auto whatShows = [&] {
    return std::make_pair(AccessibilityTree::idsWith(pid, {ATSPI_STATE_SHOWING}),
                          AccessibilityTree::idsWith(pid, {ATSPI_STATE_SHOWING, ATSPI_STATE_FOCUSABLE,
                                                           ATSPI_STATE_SENSITIVE}));
  };
  auto readControls = [&] {
    // what shows, asked before the reading: a change during the reading tells at the next look
    std::tie(shownIds, controlIds) = whatShows();
    order = focusOrder(AccessibilityTree::controlsShowing(pid), dialogOnly);
    if (!order.focused) {
      // A control in a scrolled list the tree may hide by mistake (focusedBehindGtksViewGuess).
      const std::vector<Node> path = AccessibilityTree::focusPath(pid);
      const bool inTheDialog = !dialogOnly || std::any_of(path.begin(), path.end(), [](const Node& n) {
        return n.role == "dialog";
      });
      if (auto focused = focusedBehindGtksViewGuess(path); focused && inTheDialog) {
        order.focused = order.focusedNode = focused;
        order.group[focused->id] = focused->id;
        order.controls.push_back(*focused);
      }
    }
    known.clear();
    for (size_t i = 0; i < order.controls.size(); ++i) {
      const Node& n = order.controls[i];
      known[n.id] = i;
      seen.emplace(n.id, n);
      groups.emplace(n.id, order.group[n.id]);
    }
  };
  // A look that needs no reading: false when the last reading no longer holds.
  auto lookQuickly = [&] {
    if (known.empty() || whatShows() != std::make_pair(shownIds, controlIds)) return false;
    const std::optional<Node> focused = AccessibilityTree::focused(pid);
    if (!focused || !focused->focusable || focused->box.width <= 0 || focused->box.height <= 0) return false;
    const auto at = known.find(focused->id);
    if (at == known.end()) return false;
    order.controls[at->second] = *focused;
    order.focused = order.focusedNode = *focused;
    return true;
  };
  auto readUntil = [&](const std::function<bool(const FocusOrder&)>& done, int timeoutMs) {
    const bool met = waitUntil(
        [&] {
          if (!lookQuickly()) readControls();
          return done(order);
        },
        timeoutMs);
    // a look that failed is told from a reading
    if (!met) readControls();
    return met || done(order);
  };
  auto onAControl = [](const FocusOrder& o) { return o.focused.has_value(); };
  if (!readUntil(onAControl, 3000)) {
    pressKeys(key);
    if (!readUntil(onAControl, 3000)) {
      round.faults.push_back(std::string(key) + " put the focus on no control: " +
                             ::testing::PrintToString(order.focusedNode));
      return round;
    }
  }
  const Node first = *order.focused;
  if (auto outside = focusOutsideWindow(journey, first)) round.faults.push_back(std::string(key) + ": " + *outside);
  std::set<std::string> reached{groups[first.id]};
  round.stops.push_back(first);
  Node at = first;
  for (int press = 1; press <= most; ++press) {
    pressKeys(key);
    // The focus moves on the program's turn, and a list scrolls to it after: wait for both.
    const bool moved = readUntil([&](const FocusOrder& o) { return o.focused && o.focused->id != at.id; }, 3000);
    if (!moved) {
      if (order.focused && order.focused->id == at.id) {
        round.faults.push_back(std::string(key) + " " + std::to_string(press) + " left the focus where it was: " +
                               ::testing::PrintToString(at));
      } else {
        round.faults.push_back(std::string(key) + " " + std::to_string(press) + " after " + ::testing::PrintToString(at) +
                               " put the focus on no control of the round in view: " +
                               ::testing::PrintToString(order.focusedNode) + "; the focus is at" +
                               focusPathText(AccessibilityTree::focusPath(journey.app().pid())));
      }
      break;
    }
    at = *order.focused;
    if (auto outside = focusOutsideWindow(journey, at)) {
      round.faults.push_back(std::string(key) + " " + std::to_string(press) + ": " + *outside);
    }
    if (at.id == first.id) break;
    reached.insert(groups[at.id]);
    round.stops.push_back(at);
    if (press == most) round.faults.push_back(std::string(key) + " did not come round in " + std::to_string(most) + " presses");
  }
  readControls();  // what shows once the round is over counts too
  round.toastShowed = toastAtStart || journey.app().output().find(": toast ", logBefore) != std::string::npos;
  for (const auto& [id, n] : seen) {
    if (!reached.count(groups[id])) round.missed.push_back(n);
  }
  return round;
}

// Tab and Shift+Tab round a place, each a whole round with every control reached; `where` names the
// place in the failures. The stops of the forward round.
std::vector<Node> expectWholeRounds(Journey& journey, const std::string& where, bool dialogOnly) {
  std::vector<Node> stops;
  for (const bool backward : {false, true}) {
    const TabRound round = walkTabRound(journey, backward, dialogOnly);
    const std::string way = backward ? "Shift+Tab" : "Tab";
    const std::string toast = round.toastShowed ? " (a toast showed during the round)" : "";
    for (const std::string& fault : round.faults) ADD_FAILURE() << where << ": " << fault << toast;
    for (const Node& n : round.missed) ADD_FAILURE() << where << ": " << way << " never reaches " << n << toast;
    if (!backward) stops = round.stops;
  }
  return stops;
}

// Every control a round reached says what it is to assistive technologies.
void expectEveryStopNamed(const std::vector<Node>& stops, const std::string& where) {
  for (const Node& n : stops) EXPECT_FALSE(n.name.empty()) << where << ": a control without a name: " << n;
}

// Walks every page, settings section and dialog in `language` and `density`: Tab and Shift+Tab go
// round each whole, every control that takes the focus is reached, and no press leaves the focus
// where it was. With `names`, every control reached has a name. `part`: "pages" (the home and the
// DSU Lab), "listPages" (the Layout Studio and Quick Actions, with their long scrolled lists),
// "settings" (each of its sections), "dialogs" (the slot dialog and the second screen's it opens),
// "moreDialogs" (the enlarged pairing code, the theme studio) or "accountDialogs" (the sign-in
// page's list of languages; signed in, the profile section's and the Layout Studio's dialogs, and
// the update dialog).
void Journey::walkEveryPlace(const std::string& language, const std::string& density, const std::string& part,
                             bool names) {
  // The account's dialogs start at the sign-in page, with an account service on loopback.
  const bool signIn = part == "accountDialogs";
  homes_.push_back(std::make_unique<Home>(/*firstStart=*/signIn));  // else a returning guest
  Home& home = *homes_.back();
  if (signIn) home.writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
  home.writeRecord("WindowCubit", {{"uiDensity", density}, {"windowWidth", 1280}, {"windowHeight", 800},
                                   {"isMaximized", false}});
  const std::string config = home.path() + "/config/io.kestrune.desktop";
  g_mkdir_with_parents(config.c_str(), 0700);
  std::ofstream(config + "/preferences.json") << nlohmann::json{{"locale", language}}.dump();
  std::unique_ptr<PictureServer> backend;
  if (signIn) {
    backend = std::make_unique<PictureServer>();
    answerSignInAndSignOut(*backend);
    // a newer release published, offered (not fetched at once) for the update dialog
    home.writeRecord("AppUpdateCubit", {{"autoInstallUpdates", false}});
    const std::string releases = nlohmann::json::array({{{"version", "99.0.0"}, {"is_latest", true},
                                                         {"release_notes", "Journey release notes."}}}).dump();
    backend->addPrefix("/rest/v1/desktop_releases", "application/json",
                       std::vector<uint8_t>(releases.begin(), releases.end()));
    start(home, {}, {{"KESTRUNE_BACKEND_URL", backend->url("")}, {"KESTRUNE_BACKEND_KEY", "journey-public-key"}});
  } else {
    start(home);
  }
  auto text = [&](const char* key) { return catalogueText(language, key); };
  if (!signIn) ASSERT_TRUE(waitFor(named(text("navigation.tabLaunchpad")))) << "the pages, in " << language;
  auto place = [&](const std::string& where, bool dialogOnly) {
    SCOPED_TRACE(where);
    // A toast is no part of the place: it stands over it as a Tab stop of its own until it leaves
    // by itself, and a toast that leaves with the focus gives it back to the control before it (a
    // round over the slot dialog right after a player joined went from "Disconnect" to the join's
    // toast, which then left and handed the focus back to "Disconnect"). A user lets it go first.
    if (!waitUntil([&] { return !toastShows(); }, 30000)) {
      ADD_FAILURE() << where << ": a toast stays";
      return;
    }
    const std::vector<Node> stops = expectWholeRounds(*this, language + " " + density + " " + where, dialogOnly);
    if (names) expectEveryStopNamed(stops, language + " " + density + " " + where);
    expectAChosenOptionInEachGroup(*this, language + " " + density + " " + where);
    if (dialogOnly) expectTheDialogNamedAndModal(*this, language + " " + density + " " + where);
  };
  if (part == "pages" || part == "listPages") {
    // Each page is chosen from the keyboard: Space on its rail item, or its shortcut (Ctrl+2 is
    // Quick Actions).
    const std::vector<std::pair<const char*, const char*>> tabs =
        part == "pages" ? std::vector<std::pair<const char*, const char*>>{{"navigation.tabLaunchpad", ""},
                                                                           {"navigation.tabTelemetryLab", ""}}
                        : std::vector<std::pair<const char*, const char*>>{{"navigation.tabLayoutStudio", ""},
                                                                           {"navigation.tabQuickActions", "ctrl+2"}};
    for (const auto& [tab, shortcut] : tabs) {
      changePlaceByKeyboard(*this, text(tab), shortcut, std::string(tab) == "navigation.tabLayoutStudio");
      ASSERT_TRUE(waitSteady({named(text(tab))}));
      place(text(tab), false);
    }
    return;
  }
  if (part == "settings") {
    // Ctrl+3, then each section by Space on its item in the settings' side list.
    changePlaceByKeyboard(*this, text("navigation.tabSettings"), "ctrl+3");
    for (const char* section : {"desktop.catProfile", "desktop.catNetwork", "desktop.catAppearance", "desktop.catSensors",
                                "desktop.catController", "desktop.catPermissions"}) {
      changePlaceByKeyboard(*this, text(section));
      ASSERT_TRUE(waitSteady({named(text(section))}));
      place(text(section), false);
    }
    return;
  }
  auto dialogShows = [&] { return waitSteady({[](const Node& n) { return n.role == "dialog" && n.box.width > 0; }}); };
  auto closeDialog = [&] {
    pressKeys("Escape");
    ASSERT_TRUE(waitGone([](const Node& n) { return n.role == "dialog"; })) << "Escape closes the dialog";
  };
  if (signIn) {
    // the title bar's list of languages, on the sign-in page
    ASSERT_TRUE(waitSteady({named(text("auth.welcomeBack"))})) << "the sign-in page, in " << language;
    ASSERT_TRUE(clickText(languageChipText(language)));
    ASSERT_TRUE(dialogShows()) << "the language chip opens the list of languages";
    place("list of languages", true);
    expectAChosenOptionInEachGroup(*this, language + " list of languages", 1, /*everyListChosen=*/true);
    closeDialog();
    // signed in: the e-mail field, the address, Tab, the password, Enter
    const auto email = waitFor(described(text("auth.emailHint")));
    ASSERT_TRUE(email) << "the e-mail field";
    click(email->box);
    typeText("max@example.com");
    pressKeys("Tab");
    typeText("secret-typed-1");
    pressKeys("Return");
    const std::string slots = text("desktop.playerSlotsHeader");
    ASSERT_TRUE(waitFor(nameStartsWith(slots.substr(0, slots.find("{}"))), 30000)) << "the sign-in leads to the home";
    declineKeyringPrompt();
    // A control the dialog opens from is reached as a user reaches it: by Tab (the Layout Studio's
    // lies below its scrolled panel's fold), then Space.
    auto openWith = [&](const std::string& label) {
      std::optional<Node> at;
      for (int i = 0; i < 200 && !(at && at->name == label); ++i) {
        at = tabFrom(at ? &*at : nullptr);
        if (!at) return false;
      }
      if (!at || at->name != label) return false;
      pressKeys("space");
      return dialogShows().has_value();
    };
    ASSERT_TRUE(clickText(text("navigation.tabSettings")));
    ASSERT_TRUE(clickText(text("desktop.catProfile")));
    ASSERT_TRUE(waitSteady({named(text("desktop.catProfile")), named(text("profile.editProfile"))}));
    for (const char* opener : {"profile.editProfile", "profileBackgrounds.addCustomButton",
                               "vantor.deleteAccountConfirmButton"}) {
      ASSERT_TRUE(openWith(text(opener))) << "\"" << text(opener) << "\" opens its dialog";
      place(std::string("dialog of \"") + text(opener) + "\"", true);
      closeDialog();
    }
    ASSERT_TRUE(clickText(text("navigation.tabLayoutStudio")));
    ASSERT_TRUE(waitSteady({named(text("navigation.tabLayoutStudio"))}));
    ASSERT_TRUE(openWith(text("layoutStudio.saveAsTemplateBtn"))) << "the Layout Studio's save dialog";
    place("save template dialog", true);
    closeDialog();
    ASSERT_TRUE(clickText(text("navigation.tabSettings")));
    ASSERT_TRUE(clickText(text("desktop.catAppearance")));
    ASSERT_TRUE(waitSteady({named(text("desktop.catAppearance")), named(text("desktop.updateNowBtn"))}))
        << "the appearance settings offer the newer release";
    ASSERT_TRUE(openWith(text("desktop.updateNowBtn"))) << "the update dialog";
    place("update dialog", true);
    closeDialog();
    return;
  }
  if (part == "moreDialogs") {
    // the enlarged pairing code
    auto code = waitFor(described(text("desktop.clickQrToEnlarge")));
    ASSERT_TRUE(code) << "the pairing code";
    click(code->box);
    ASSERT_TRUE(dialogShows()) << "the enlarged pairing code opens";
    place("enlarged pairing code", true);
    closeDialog();
    // the theme studio, from a slot's dialog
    ASSERT_TRUE(clickText(text("desktop.addDemoPlayer")));
    ASSERT_TRUE(clickText("P1"));
    ASSERT_TRUE(waitFor(named(text("desktop.slotDialogLayoutTitle")))) << "the slot dialog opens";
    ASSERT_TRUE(clickText(text("cockpitThemes.desktopStudioBtn")));
    ASSERT_TRUE(waitFor(named(text("cockpitThemes.studioExportBtn")))) << "the theme studio opens";
    ASSERT_TRUE(dialogShows());
    place("theme studio", true);
    closeDialog();
    return;
  }
  // the slot dialog of a demo player and the second screen's dialog it opens
  ASSERT_TRUE(clickText(text("desktop.addDemoPlayer")));
  ASSERT_TRUE(clickText("P1"));
  ASSERT_TRUE(waitFor(named(text("desktop.slotDialogLayoutTitle")))) << "the slot dialog opens";
  ASSERT_TRUE(waitSteady({[](const Node& n) { return n.role == "dialog" && n.box.width > 0; }}));
  place("slot dialog", true);
  ASSERT_TRUE(clickText(text("desktop.slotDialogSecondScreenTitle")));
  ASSERT_TRUE(waitFor(named(text("secondScreen.title")))) << "the second screen's dialog opens";
  ASSERT_TRUE(waitSteady({[](const Node& n) { return n.role == "dialog" && n.box.width > 0; }}));
  place("second screen dialog", true);
  pressKeys("Escape");
  ASSERT_TRUE(waitGone([](const Node& n) { return n.role == "dialog"; }));
}

// The wizard in the smallest window, in each density: its footer (Back or Skip Setup, Continue or
// Start Room) stays inside the window (in handheld it lay below the window's edge, and each step
// opened focused on a button no one could see), each step opens focused inside the window, and Tab
// goes round the step with every stop inside the window.
TEST_F(Journey, TheWizardKeepsItsFooterAndTheFocusInTheSmallestWindowInEveryDensity) {
  const auto text = [](const std::string& key) { return catalogueText("en", key); };
  for (const std::string density : {"handheld", "comfortable", "compact"}) {
    SCOPED_TRACE(density);
    homes_.push_back(std::make_unique<Home>(/*firstStart=*/true));
    Home& home = *homes_.back();
    home.writeRecord("WindowCubit", {{"uiDensity", density}, {"windowWidth", 800}, {"windowHeight", 520},
                                     {"isMaximized", false}});
    start(home);
    const std::vector<std::pair<const char*, const char*>> steps{{"desktopOnboarding.step1Title", "desktopOnboarding.nextBtn"},
                                                                 {"desktopOnboarding.step2Title", "desktopOnboarding.nextBtn"},
                                                                 {"desktopOnboarding.step3Title", "desktopOnboarding.startRoomBtn"}};
    for (const auto& [title, next] : steps) {
      SCOPED_TRACE(text(title));
      const auto seen = waitSteady({named(text(title)), named(text(next))});
      ASSERT_TRUE(seen) << "the step and its \"" << text(next) << "\" show";
      const Rect window = app().geometry();
      const Rect button = (*seen)[1].box;
      EXPECT_TRUE(window.contains(button.x, button.y) && window.contains(button.x + button.width - 1, button.y + button.height - 1))
          << "\"" << text(next) << "\" lies outside the window " << window << ": " << button;
      const std::optional<Node> opening = focusedNow(10000);
      ASSERT_TRUE(opening) << "the step opens with the focus nowhere";
      const auto outside = focusOutsideWindow(*this, *opening);
      EXPECT_FALSE(outside) << "the step opens " << outside.value_or("");
      const TabRound round = walkTabRound(*this, false, false, 150);
      for (const std::string& fault : round.faults) ADD_FAILURE() << fault;
      windowShot("wizard-800x520-" + density + "-" + title);
      // on to the next step, with the focus on Continue (Enter goes on from the step's opening focus)
      pressKeys("Return");
    }
    ASSERT_TRUE(waitUntil([&] { return home.record("OnboardingCubit").value("hasCompletedOnboarding", false); }))
        << "Start Room did not end the wizard";
    app().sendSignal(SIGTERM);
    EXPECT_EQ(app().waitForExit(), 0);
  }
}

// Every page and settings section of the window in the smallest window (800 x 520) in `density`:
// each is chosen from the keyboard and walked once round with Tab, and every control the focus
// reaches lies whole inside the window (a scrolled page brings the focused control into view; a
// page that pushes its controls below the window's edge, or does not follow the focus, fails).
void Journey::everyFocusInsideTheSmallestWindow(const std::string& density) {
  const auto text = [](const std::string& key) { return catalogueText("en", key); };
  homes_.push_back(std::make_unique<Home>(/*firstStart=*/false));
  Home& home = *homes_.back();
  home.writeRecord("WindowCubit", {{"uiDensity", density}, {"windowWidth", 800}, {"windowHeight", 520},
                                   {"isMaximized", false}});
  start(home);
  ASSERT_TRUE(waitFor(named(text("navigation.tabLaunchpad")))) << "the pages";
  auto walk = [&](const std::string& where) {
    SCOPED_TRACE(where);
    // a toast stands over the place as a Tab stop of its own until it leaves (walkEveryPlace)
    ASSERT_TRUE(waitUntil([&] { return !toastShows(); }, 30000)) << where << ": a toast stays";
    const Rect window = app().geometry();
    EXPECT_TRUE(window.width == 800 && window.height == 520) << where << ": the window is " << window;
    const TabRound round = walkTabRound(*this, /*backward=*/false, /*dialogOnly=*/false);
    for (const std::string& fault : round.faults) ADD_FAILURE() << density << " " << where << ": " << fault;
    EXPECT_GE(round.stops.size(), 3u) << density << " " << where << ": Tab went round few controls";
  };
  for (const auto& [tab, shortcut] : std::vector<std::pair<const char*, const char*>>{
           {"navigation.tabLaunchpad", ""}, {"navigation.tabLayoutStudio", ""},
           {"navigation.tabQuickActions", "ctrl+2"}, {"navigation.tabTelemetryLab", ""}}) {
    changePlaceByKeyboard(*this, text(tab), shortcut, std::string(tab) == "navigation.tabLayoutStudio");
    ASSERT_TRUE(waitSteady({named(text(tab))}));
    walk(text(tab));
    windowShot("focus-inside-800x520-" + density + "-" + tab);
  }
  changePlaceByKeyboard(*this, text("navigation.tabSettings"), "ctrl+3");
  for (const char* section : {"desktop.catProfile", "desktop.catNetwork", "desktop.catAppearance", "desktop.catSensors",
                              "desktop.catController", "desktop.catPermissions"}) {
    changePlaceByKeyboard(*this, text(section));
    ASSERT_TRUE(waitSteady({named(text(section))}));
    walk(text(section));
  }
  app().sendSignal(SIGTERM);
  EXPECT_EQ(app().waitForExit(), 0);
}

TEST_F(Journey, EveryFocusedControlLiesInsideTheSmallestWindowInCompact) { everyFocusInsideTheSmallestWindow("compact"); }
TEST_F(Journey, EveryFocusedControlLiesInsideTheSmallestWindowInComfortable) {
  everyFocusInsideTheSmallestWindow("comfortable");
}
TEST_F(Journey, EveryFocusedControlLiesInsideTheSmallestWindowInHandheld) { everyFocusInsideTheSmallestWindow("handheld"); }

TEST_F(Journey, TabGoesRoundTheHomeAndTheLabWholeInEnglishCompact) { walkEveryPlace("en", "compact", "pages", false); }
TEST_F(Journey, TabGoesRoundTheHomeAndTheLabWholeInFrenchHandheld) { walkEveryPlace("fr", "handheld", "pages", false); }
// The Layout Studio's and Quick Actions' rounds, with their long scrolled lists (where GTK's tree
// hides some controls in plain view: focusedBehindGtksViewGuess).
TEST_F(Journey, TabGoesRoundTheListPagesWholeInEnglishCompact) {
  walkEveryPlace("en", "compact", "listPages", false);
}
TEST_F(Journey, TabGoesRoundTheListPagesWholeInFrenchHandheld) {
  walkEveryPlace("fr", "handheld", "listPages", false);
}
TEST_F(Journey, TabGoesRoundEverySettingsSectionWholeInEnglishCompact) {
  walkEveryPlace("en", "compact", "settings", false);
}
TEST_F(Journey, TabGoesRoundEverySettingsSectionWholeInFrenchHandheld) {
  walkEveryPlace("fr", "handheld", "settings", false);
}
TEST_F(Journey, TabGoesRoundEveryDialogWholeInEnglishCompact) { walkEveryPlace("en", "compact", "dialogs", false); }
TEST_F(Journey, TabGoesRoundEveryDialogWholeInFrenchHandheld) { walkEveryPlace("fr", "handheld", "dialogs", false); }
// The title bar's list of languages on the sign-in page, and a signed-in account's dialogs: edit
// profile, add a card background and delete the account (the settings' profile section), save a
// layout as a template (the Layout Studio), and the update dialog of a newer release on offer.
TEST_F(Journey, TabGoesRoundTheLanguageListAndTheAccountAndUpdateDialogsInEnglishCompact) {
  walkEveryPlace("en", "compact", "accountDialogs", false);
}
TEST_F(Journey, TabGoesRoundTheLanguageListAndTheAccountAndUpdateDialogsInFrenchHandheld) {
  walkEveryPlace("fr", "handheld", "accountDialogs", false);
}
// The enlarged pairing code and the theme studio.
TEST_F(Journey, TabGoesRoundTheEnlargedPairingCodeAndTheThemeStudioInEnglishCompact) {
  walkEveryPlace("en", "compact", "moreDialogs", false);
}
TEST_F(Journey, TabGoesRoundTheEnlargedPairingCodeAndTheThemeStudioInFrenchHandheld) {
  walkEveryPlace("fr", "handheld", "moreDialogs", false);
}
// The same rounds, and every control they reach has a name a screen reader reads: a check of its
// own.
TEST_F(Journey, EveryControlTabReachesOnEveryPageHasAName) {
  walkEveryPlace("en", "compact", "pages", true);
  walkEveryPlace("en", "compact", "listPages", true);
  walkEveryPlace("fr", "handheld", "settings", true);
}
TEST_F(Journey, EveryControlTabReachesInEveryDialogHasAName) {
  walkEveryPlace("fr", "handheld", "dialogs", true);
  walkEveryPlace("en", "compact", "accountDialogs", true);
}

// The controls the keyboard reaches are named for a screen reader in the user's language: the
// fields by their captions, the sliders by their rows' titles, the kit's buttons, the side menu and
// the title bar's chips by their labels, a Quick Actions tile's play button by what it does. The
// sign-in and sign-up pages, Quick Actions and the settings' network and appearance sections had
// most of their controls unnamed (sign-in 6 of 9, Quick Actions 22 of 27).
TEST_F(Journey, EveryFieldSliderAndButtonHasANameForAScreenReader) {
  PictureServer backend;  // an account service, so that the sign-in fields take input
  for (const std::string language : {"en", "ja"}) {
    SCOPED_TRACE(language);
    const auto text = [&](const std::string& key) {
      const std::string found = catalogueText(language, key);
      EXPECT_FALSE(found.empty()) << "no text " << key;
      return found;
    };
    auto everyControlNamed = [&](const std::string& where, size_t fewest) {
      std::vector<Node> controls, unnamed;
      for (const Node& n : showing()) {
        if (!n.focusable || !isRealControl(n)) continue;
        controls.push_back(n);
        if (n.name.empty()) unnamed.push_back(n);
      }
      std::string list;
      for (const Node& n : unnamed) list += "\n  " + ::testing::PrintToString(n);
      EXPECT_TRUE(unnamed.empty()) << where << ": " << unnamed.size() << " of " << controls.size()
                                   << " focusable controls have no name:" << list;
      EXPECT_GE(controls.size(), fewest) << where << ": the page shows fewer controls than it has";
    };
    Home home(/*firstStart=*/true);
    home.writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
    home.writeRecord("WindowCubit", {{"uiDensity", "comfortable"}, {"windowWidth", 1080}, {"windowHeight", 680},
                                     {"isMaximized", false}});
    const std::string config = home.path() + "/config/io.kestrune.desktop";
    g_mkdir_with_parents(config.c_str(), 0700);
    std::ofstream(config + "/preferences.json") << nlohmann::json{{"locale", language}}.dump();
    start(home, {}, {{"KESTRUNE_BACKEND_URL", backend.url("")}, {"KESTRUNE_BACKEND_KEY", "journey-public-key"}});

    ASSERT_TRUE(waitSteady({named(text("auth.welcomeBack")), named(text("auth.signInButton"))})) << "the sign-in page";
    everyControlNamed("sign-in", 5);
    ASSERT_TRUE(clickText(text("auth.noAccountCreateLink")));
    ASSERT_TRUE(waitSteady({named(text("auth.registerSubtitle")), named(text("auth.createAndStartButton"))}))
        << "the sign-up page";
    everyControlNamed("sign-up", 7);
    ASSERT_TRUE(clickText(text("auth.alreadyHaveAccountLink")));
    ASSERT_TRUE(clickText(text("auth.continueGuestButton")));
    const std::string headline = text("desktop.playerSlotsHeader").substr(0, text("desktop.playerSlotsHeader").find("{}"));
    ASSERT_TRUE(waitFor(nameStartsWith(headline))) << "the home";

    ASSERT_TRUE(clickText(text("navigation.tabQuickActions")));
    ASSERT_TRUE(waitSteady({named(text("desktop.syncToPhoneBtn"))})) << "Quick Actions";
    EXPECT_TRUE(find(named(text("desktop.triggerBtn")))) << "no tile's play button is named";
    everyControlNamed("Quick Actions", 20);
    ASSERT_TRUE(clickText(text("navigation.tabSettings")));
    ASSERT_TRUE(clickText(text("desktop.catNetwork")));
    ASSERT_TRUE(waitSteady({named(text("desktop.netQuickPresetTitle"))})) << "the network settings";
    everyControlNamed("Settings, network", 8);
    ASSERT_TRUE(clickText(text("desktop.catAppearance")));
    ASSERT_TRUE(waitSteady({named(text("desktop.densityCompact"))})) << "the appearance settings";
    everyControlNamed("Settings, appearance", 20);
    app().sendSignal(SIGTERM);
    EXPECT_EQ(app().waitForExit(), 0);
  }
}


// The stand-in backend of a signed-in user: an access token that lives 20 s (renewed every 10 s,
// each renewal drawing the open page anew) and `catalogue` as the public backgrounds.
void answerSignInListingBackgrounds(PictureServer& backend, const nlohmann::json& catalogue) {
  const nlohmann::json session = {{"access_token", "journey-access"},
                                  {"token_type", "bearer"},
                                  {"expires_in", 20},
                                  {"refresh_token", "journey-refresh"},
                                  {"user", {{"id", "journey-user"}, {"email", "max@example.com"}, {"user_metadata", nlohmann::json::object()}}}};
  const std::string sessionText = session.dump();
  const std::vector<uint8_t> sessionBytes(sessionText.begin(), sessionText.end());
  backend.add(kPasswordSignIn, "application/json", sessionBytes);
  backend.add("/auth/v1/token?grant_type=refresh_token", "application/json", sessionBytes);
  const std::string listed = catalogue.dump();
  backend.add("/rest/v1/rpc/rpc_list_profile_backgrounds", "application/json",
              std::vector<uint8_t>(listed.begin(), listed.end()));
}

// Max signs in at a fresh program's sign-in page, the backend listing `catalogue` as the public
// backgrounds, and reaches the command center and its code (kept as `shotName`).
void Journey::signInListingBackgrounds(PictureServer& backend, const nlohmann::json& catalogue,
                                       const std::string& shotName) {
  answerSignInListingBackgrounds(backend, catalogue);
  homes_.push_back(std::make_unique<Home>(/*firstStart=*/true));
  Home& home = *homes_.back();
  home.writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
  start(home, {}, {{"KESTRUNE_BACKEND_URL", backend.url("")}, {"KESTRUNE_BACKEND_KEY", "journey-public-key"}});
  ASSERT_TRUE(waitFor(named(catalogueText("en", "auth.welcomeBack")))) << "the sign-in page";
  typeText("max@example.com");
  pressKeys("Tab");
  typeText("secret-typed-1");
  pressKeys("Return");
  declineKeyringPrompt();
  ASSERT_TRUE(sessionOnScreen(*this, shotName)) << "the sign-in leads to the command center and its code";
}

// What the program and its picture helpers cost from the moment it is made: CPU of both, and how
// far their memory grew at most (the helpers' peaks together).
struct TreeCost {
  TreeCost(JourneyApp& app) : app_(app), before_(app.residentKb()), peakBefore_(app.peakResidentKb()),
                              cpuBefore_(cpuSeconds(app.pid(), /*waitedChildren=*/true)),
                              helpers_(app.pid(), "kestrune-picture-decode") {}
  // Waits for the last helpers to end, then stops counting.
  void end() {
    EXPECT_TRUE(waitUntil([&] { return helpers_.running() == 0; }, 10000)) << "a helper stays";
    helpers_.stop();
    cpu = cpuSeconds(app_.pid(), /*waitedChildren=*/true) - cpuBefore_;
    programPeakKb = std::max(app_.peakResidentKb(), peakBefore_) - before_;
    treePeakKb = programPeakKb + helpers_.peakResidentKb();
  }
  const testing::ChildProcessWatch& helpers() const { return helpers_; }
  // What end() found, for the journey's report line.
  std::string told() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%d helpers (at most %d at once); CPU of the program and its helpers %.1f s; program peak %+ld KiB, "
                  "with the helpers' peak together %+ld KiB",
                  helpers_.seen(), helpers_.mostAtOnce(), cpu, programPeakKb, treePeakKb);
    return text;
  }
  // The budget of 40 s beside strangers' pictures: less than 64 MB more, less than 10 s of CPU.
  void expectWithinBudget() const {
    EXPECT_LT(treePeakKb, 64 * 1024) << "the program and its helpers grew by more than 64 MB";
    EXPECT_LT(cpu, 10.0) << "the program and its helpers spent 10 s of CPU or more in 40 s";
  }
  double cpu = 0;
  long programPeakKb = 0, treePeakKb = 0;

 private:
  JourneyApp& app_;
  long before_, peakBefore_;
  double cpuBefore_;
  testing::ChildProcessWatch helpers_;
};

// Six devices on the network each name a new valid but dear picture every 10 s, as their avatar and
// as their card's background (two addresses): a 2048 x 2048 JPEG of colour noise, arithmetic-coded
// in 97 progressive scans, about 8 MB and a second and a half of CPU to decode. Valid pictures are
// charged what they cost: for 40 s the program and its helpers grow by less than 64 MB and spend
// less than 10 s of CPU (33-35 s and +94 MB when only failures counted, more with the card
// backgrounds, which skipped the senders' allowance and were kept at 2048 x 2048; +57 to +65 MB
// while the program held each answer whole and handed it to a helper that held it too, beside the
// picture's coefficients); Cora's picture, named before, stays drawn and the program answers.
TEST_F(Journey, SixDevicesNamingDearValidPicturesAsAvatarsAndCardBackgroundsCostLittle) {
  constexpr uint32_t kMagenta = CoraBesideSixSenders::kMagenta;
  PictureServer server;
  const std::vector<uint8_t> dear = testing::dearNoiseJpeg(2048, 1);
  ASSERT_GT(dear.size(), 4u * 1024 * 1024);
  ASSERT_LT(dear.size(), 15u * 1024 * 1024);
  server.addPrefix("/dear/", "image/jpeg", dear);
  Home home = returningGuest();
  start(home);
  const auto session = sessionOnScreen(*this, "dear-code");
  ASSERT_TRUE(session);
  CoraBesideSixSenders devices(server, session->p, 5, 20, [&](int s, int r) {
    const std::string id = "dear-" + std::to_string(s);
    // A new address every 10 s (two beacons a second) for each field.
    const std::string period = std::to_string(r / 20);
    return nlohmann::json{{"t", "lan_beacon"}, {"id", id}, {"n", id},
                          {"av", server.url("/dear/" + id + "-avatar-" + period + ".jpg")},
                          {"bg", server.url("/dear/" + id + "-card-" + period + ".jpg")}};
  });
  std::atomic<bool>& naming = devices.naming;
  ASSERT_TRUE(waitFor(named("Cora")));
  ASSERT_TRUE(waitUntil([&] { return countColour(windowImage("dear-before"), kMagenta) > 200; })) << "Cora's picture";
  TreeCost cost(app());
  const auto start = std::chrono::steady_clock::now();
  naming = true;
  std::this_thread::sleep_until(start + std::chrono::seconds(40));
  const auto fetched = [&] { return server.requestsUnder("/dear/"); };
  // Counted as they are fetched, however late a loaded machine lets the program get to them.
  waitUntil([&] { return fetched() >= 1; }, 60000);
  naming = false;
  cost.end();
  std::printf("[  JOURNEY ] 40 s of six devices naming dear valid JPEGs as avatars and card backgrounds: %d fetches, %s\n",
              fetched(), cost.told().c_str());
  EXPECT_GE(fetched(), 1) << "none of the valid pictures was fetched";
  EXPECT_GE(cost.helpers().seen(), 1) << "the pictures were decoded in helpers";
  cost.expectWithinBudget();
  EXPECT_FALSE(app().exited());
  EXPECT_TRUE(waitUntil([&] { return countColour(windowImage("dear-after"), kMagenta) > 200; }))
      << "Cora's picture is still drawn";
}

// 24 accounts each publish one ordinary 2048 x 2048 photo (about half a megabyte of JPEG) as a
// public background on the backend's storage; the user opens Settings › Profile & Account, which
// shows them all as tiles, and stays 40 s (the token renewed twice, the page drawn anew). The tiles
// are decoded and kept at their own size: the program and its helpers grow by less than 64 MB and
// spend less than 10 s of CPU (+312 MB, the helpers 40-100 MB and 5-40 s when they were kept at
// 2048 x 2048), and the tiles show the photos.
TEST_F(Journey, TwoDozenAccountsOrdinaryPhotosOnProfileAndAccountCostLittle) {
  constexpr int kRows = 24;
  const std::string storage = "/storage/v1/object/public/profile-backgrounds/users/";
  PictureServer backend;
  nlohmann::json catalogue = nlohmann::json::array();
  for (int i = 0; i < kRows; ++i) {
    const std::string owner = "account-" + std::to_string(i);
    const std::string path = storage + owner + "/photo.jpg";
    const std::vector<uint8_t> photo = testing::ordinaryPhotoJpeg(2048, static_cast<uint32_t>(i + 1));
    if (i == 0) std::printf("[  JOURNEY ] an ordinary 2048 x 2048 photo: %zu bytes\n", photo.size());
    backend.add(path, "image/jpeg", photo);
    catalogue.push_back({{"id", "photo-" + std::to_string(i)}, {"slug", "photo-" + std::to_string(i)},
                         {"title", "Photo " + std::to_string(i)}, {"image_url", backend.url(path)},
                         {"owner_id", owner}, {"is_official", false}, {"is_public", true}, {"sort_order", 100 + i}});
  }
  signInListingBackgrounds(backend, catalogue, "photos-code");
  if (HasFatalFailure()) return;
  TreeCost cost(app());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabSettings"))) << "the rail's Settings";
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catProfile"))) << "Profile & Account";
  EXPECT_TRUE(waitFor(named("Photo 0"), 20000)) << "the accounts' tiles are listed";
  std::this_thread::sleep_until(start + std::chrono::seconds(40));
  int fetched = 0;
  for (int i = 0; i < kRows; ++i) fetched += backend.requests(storage + "account-" + std::to_string(i) + "/photo.jpg") > 0;
  windowImage("photos-tiles");
  cost.end();
  std::printf("[  JOURNEY ] 40 s of Profile & Account with %d accounts' photos (%d fetched): %s\n", kRows, fetched,
              cost.told().c_str());
  EXPECT_GE(fetched, kRows / 2) << "the tiles' photos were not fetched";
  cost.expectWithinBudget();
  EXPECT_FALSE(app().exited());
}


// 24 accounts each write a public background row that says it is official ("is_official": true),
// its picture a dear valid JPEG on the backend's storage (2048 x 2048 colour noise, arithmetic-coded
// in 97 progressive scans: a second and a half of CPU each), and one more row passes for the
// program's own "Cyber Nebula" (its slug and title, listed first). The user opens Settings ›
// Profile & Account and stays 40 s. A row's claim buys nothing: every picture is charged to the
// strangers' budget, so the program and its helpers grow by less than 64 MB and spend less than
// 10 s of CPU (27 s when the claim skipped the budget), and every row shown, the look-alike too,
// is marked "Shared by another account".
TEST_F(Journey, TwoDozenRowsClaimingToBeOfficialWithDearPicturesCostLittleAndAreMarked) {
  constexpr int kRows = 24;
  const std::string storage = "/storage/v1/object/public/profile-backgrounds/users/";
  PictureServer backend;
  nlohmann::json catalogue = nlohmann::json::array();
  backend.add(storage + "look-alike/nebula.jpg", "image/jpeg", testing::ordinaryPhotoJpeg(512, 3));
  catalogue.push_back({{"id", "cyber_nebula"}, {"slug", "cyber_nebula"}, {"title", "Cyber Nebula"},
                       {"image_url", backend.url(storage + "look-alike/nebula.jpg")}, {"owner_id", "look-alike"},
                       {"is_official", true}, {"is_public", true}, {"sort_order", 0}});
  // Each account's at an address of its own (two pictures between them: encoding one takes seconds).
  const std::vector<uint8_t> dear[] = {testing::dearNoiseJpeg(2048, 1), testing::dearNoiseJpeg(2048, 2)};
  for (int i = 0; i < kRows; ++i) {
    const std::string owner = "account-" + std::to_string(i);
    const std::string path = storage + owner + "/dear.jpg";
    backend.add(path, "image/jpeg", dear[i % 2]);
    catalogue.push_back({{"id", "dear-" + std::to_string(i)}, {"slug", "dear-" + std::to_string(i)},
                         {"title", "Dear " + std::to_string(i)}, {"image_url", backend.url(path)},
                         {"owner_id", owner}, {"is_official", true}, {"is_public", true}, {"sort_order", 1 + i}});
  }
  signInListingBackgrounds(backend, catalogue, "claimed-official-code");
  if (HasFatalFailure()) return;
  TreeCost cost(app());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabSettings"))) << "the rail's Settings";
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catProfile"))) << "Profile & Account";
  EXPECT_TRUE(waitFor(named("Cyber Nebula"), 20000)) << "the look-alike's tile is listed";
  // Every tile shown is another account's: as many marks as tiles.
  const std::string shared = catalogueText("en", "layoutStudio.communityTemplateSubtitle");
  int tiles = 0, marks = 0;
  for (const Node& node : showing()) {
    // A tile's title label ("Dear 7"; the tile itself is named after all its texts).
    const bool dear = node.name.rfind("Dear ", 0) == 0 && node.name.size() <= 7 &&
                      node.name.find_first_not_of("0123456789", 5) == std::string::npos;
    if (node.name == "Cyber Nebula" || dear) ++tiles;
    if (node.name == shared) ++marks;
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(40));
  int fetched = 0;
  for (int i = 0; i < kRows; ++i) fetched += backend.requests(storage + "account-" + std::to_string(i) + "/dear.jpg") > 0;
  cost.end();
  std::printf("[  JOURNEY ] 40 s of Profile & Account with %d rows claiming to be official, dear JPEGs (%d fetched): "
              "%s; %d tiles shown, %d marked as another account's\n",
              kRows, fetched, cost.told().c_str(), tiles, marks);
  EXPECT_GE(tiles, 2);
  EXPECT_EQ(marks, tiles) << "a row claiming to be official passed for one";
  EXPECT_GE(fetched, 1) << "none of the pictures was fetched";
  cost.expectWithinBudget();
  EXPECT_FALSE(app().exited());
}


// Eight phones name their avatars in their beacons, so the radar's pills ask for them first; then
// they join (at once, or a second apart) and their pills give way to slot cards, which wait on the
// same pictures. A fetch a card still waits on is not dropped when the pill that asked first goes,
// and it is a playing phone's from then on (charged to the players' budget, not held back by what
// the radar's pictures cost): within 10 s every card shows its phone's avatar.
void Journey::eightPhonesShowTheirAvatarsOnTheirCards(int joinGapMs) {
  constexpr int kPhones = 8;
  const uint32_t colours[kPhones] = {0xE011D3, 0x13D7C9, 0xD9C815, 0x7B1AE6, 0x1BE07D, 0xE6801C, 0x1D7AE4, 0xE31A7E};
  // Each phone at an address of its own (as on a LAN), serving its avatar there.
  std::vector<std::string> addresses;
  std::vector<std::unique_ptr<PictureServer>> servers;
  for (int i = 0; i < kPhones; ++i) {
    addresses.push_back("127.0.0." + std::to_string(40 + i));
    servers.push_back(std::make_unique<PictureServer>(addresses.back().c_str()));
    servers.back()->add("/avatar.png", "image/png", makePng(64, 64, colours[i], 64));
  }
  const auto avatarOf = [&](int i) { return servers[static_cast<size_t>(i)]->url("/avatar.png"); };
  Home home = returningGuest();
  start(home, {}, {{"G_MESSAGES_DEBUG", "kestrune-app kestrune-kit"}});
  const auto session = sessionOnScreen(*this, "eight-avatars-code");
  ASSERT_TRUE(session);
  std::vector<std::unique_ptr<Phone>> phones;
  const auto idOf = [](int i) { return "DSU-8A7A700" + std::to_string(i); };
  const auto nameOf = [](int i) { return "Avatar Phone " + std::to_string(i + 1); };
  for (int i = 0; i < kPhones; ++i) {
    phones.push_back(std::make_unique<Phone>(0x8A7A7000 + static_cast<uint32_t>(i), addresses[static_cast<size_t>(i)].c_str()));
  }
  std::atomic<bool> beaconing{true};
  Announcer beacons([&] {
    if (!beaconing) return;
    for (int i = 0; i < kPhones; ++i) {
      phones[static_cast<size_t>(i)]->sendJson({{"t", "lan_beacon"}, {"id", idOf(i)}, {"n", nameOf(i)},
                                                {"lp", phones[static_cast<size_t>(i)]->port()},
                                                {"av", avatarOf(i)}},
                                               session->p);
    }
  });
  for (int i = 0; i < kPhones; ++i) ASSERT_TRUE(waitFor(named(nameOf(i)), 20000)) << nameOf(i) << " on the radar";
  beaconing = false;
  for (int i = 0; i < kPhones; ++i) {
    // The phones come as their users tap Join: a second apart, or all at once.
    if (i > 0 && joinGapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(joinGapMs));
    phones[static_cast<size_t>(i)]->pair(*session);
    phones[static_cast<size_t>(i)]->sendJson({{"t", "join"}, {"k", session->sec}, {"id", idOf(i)}, {"n", nameOf(i)},
                                              {"av", avatarOf(i)}, {"seq", 1}},
                                             session->p);
  }
  const auto joined = std::chrono::steady_clock::now();
  const auto shownAvatars = [&](const std::string& shot) {
    const auto image = windowImage(shot);
    int shown = 0;
    for (uint32_t colour : colours) shown += countColour(image, colour) > 200 ? 1 : 0;
    return shown;
  };
  int shown = 0;
  waitUntil([&] { return (shown = shownAvatars("eight-avatars")) == kPhones; }, 10000);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - joined).count();
  std::string asked;
  for (int i = 0; i < kPhones; ++i) asked += " " + std::to_string(servers[static_cast<size_t>(i)]->requests("/avatar.png"));
  std::printf("[  JOURNEY ] eight phones joining %d ms apart: %d of %d avatars on their cards %.1f s after the last "
              "joined (fetches of each:%s)\n",
              joinGapMs, shown, kPhones, seconds, asked.c_str());
  EXPECT_EQ(shown, kPhones) << "avatars missing on the slot cards";
  windowShot("eight-avatars-on-cards");
}

TEST_F(Journey, EightPhonesJoiningAtOnceShowTheirAvatarsOnTheirCards) { eightPhonesShowTheirAvatarsOnTheirCards(0); }

TEST_F(Journey, EightPhonesJoiningASecondApartShowTheirAvatarsOnTheirCards) {
  eightPhonesShowTheirAvatarsOnTheirCards(1000);
}

}  // namespace
}  // namespace kestrune::journeys

namespace kestrune::journeys {
namespace {

// ---- the player's controller settings reach the emulator, and a silent phone lets go ----------------

// A phone that scanned the code and streams the pad the test gives it at 100 Hz, until it falls
// silent (no leave: its Wi-Fi is gone) or is destroyed. It keeps every datagram the room sends it.
class HoldingPhone : public LoopbackPeer {
 public:
  explicit HoldingPhone(uint32_t serverId) : serverId_(serverId) {}
  ~HoldingPhone() override { fallSilent(); }
  void join(const DsuPairingSession& session, const std::string& name) {
    roomPort_ = session.p;
    send(DsuPairingHandshakeCodec::buildMobilePairHelloPacket(session, serverId_, 0, port()), roomPort_);
    char device[16];
    std::snprintf(device, sizeof(device), "DSU-%08X", serverId_);
    sendJson({{"t", "join"}, {"k", session.sec}, {"id", device}, {"n", name}, {"seq", 1}}, roomPort_);
    speak();
  }
  void hold(const DsuPadState::Fields& fields) {
    std::lock_guard lock(mutex_);
    fields_ = fields;
  }
  // Streams again (after fallSilent), from the next frame number on.
  void speak() {
    streaming_ = true;
    thread_ = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      while (streaming_) {
        DsuPadState state;
        {
          std::lock_guard lock(mutex_);
          state = DsuPadState(fields_);
        }
        send(DsuPacketBuilder::buildPadDataResponse(++counter_, serverId_, 0, state), roomPort_);
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    });
  }
  void fallSilent() {
    streaming_ = false;
    if (thread_.joinable()) thread_.join();
  }
  size_t rumbles() {
    return countMatching([](const std::vector<uint8_t>& d) {
      if (d.size() != dsu::kClientRumbleRequestSize) return false;
      const uint32_t type = uint32_t(d[16]) | uint32_t(d[17]) << 8 | uint32_t(d[18]) << 16 | uint32_t(d[19]) << 24;
      return type == dsu::kTypeRumble;
    });
  }

 private:
  uint32_t serverId_;
  int roomPort_ = 0;
  uint32_t counter_ = 0;
  std::mutex mutex_;
  DsuPadState::Fields fields_;
  std::atomic<bool> streaming_{false};
  std::thread thread_;
};

// An emulator subscribed to every slot of the room's DSU port that reads the pads it got.
class ReadingEmulator : public SubscribedEmulator {
 public:
  explicit ReadingEmulator(int dsuPort) : SubscribedEmulator(dsuPort) {}
  // The pads it got for `slot`, in the order they came.
  std::vector<DsuPadState> pads(int slot = 0) {
    std::vector<DsuPadState> out;
    countMatching([&](const std::vector<uint8_t>& d) {
      if (d.size() != dsu::kPadDataResponseSize || d[20] != slot) return false;
      const auto parsed = DsuPacketParser::parseServerPadPacket(d);
      if (parsed) out.push_back(parsed->padState);
      return parsed.has_value();
    });
    return out;
  }
  // The newest pad for `slot`, or nullopt before any came.
  std::optional<DsuPadState> newest(int slot = 0) {
    auto all = pads(slot);
    return all.empty() ? std::nullopt : std::optional(all.back());
  }
};

bool moving(const DsuVector3& v) { return v.x != 0 || v.y != 0 || v.z != 0; }

DsuPadState::Fields aPhoneInHand() {
  DsuPadState::Fields fields;
  fields.battery = 5;
  fields.connectionType = 2;
  fields.model = 2;
  fields.gyroscope = DsuVector3{40, -25, 15};
  fields.accelerometer = DsuVector3{0, -1, 0};
  return fields;
}

// The switch of the settings row titled `title` (GTK reads a switch as a toggle button or a switch).
Predicate switchOfRow(const std::string& title) {
  return [title](const Node& n) {
    return n.name == title && (n.role == "toggle button" || n.role == "switch") && n.box.width > 0 && n.box.height > 0;
  };
}

// The player turns "Gyroscope" off on the settings page: the emulator, which got the phone's
// rotation, gets none from the next frames on; with "Rumble Feedback" off, a game's rumble no
// longer reaches the phone.
TEST_F(Journey, TurningTheGyroscopeAndRumbleOffReachesTheEmulatorAndThePhone) {
  Home home = returningGuest();
  start(home);
  const auto session = sessionOnScreen(*this, "pairing-code");
  ASSERT_TRUE(session);
  HoldingPhone aria(0xA0A0A0A1);
  aria.hold(aPhoneInHand());
  aria.join(*session, "Aria");
  ASSERT_TRUE(waitFor(named("Aria"))) << "Aria never shows in a card";
  ReadingEmulator emulator(26760);
  ASSERT_TRUE(waitUntil([&] {
    const auto pad = emulator.newest();
    return pad && moving(pad->gyroscope());
  })) << "the emulator never gets the phone's rotation with the gyroscope on";
  const auto rumbleReaches = [&](int timeoutMs) {
    const size_t before = aria.rumbles();
    emulator.send(DsuPacketBuilder::buildClientRumbleRequest(0xE1E1, 200), 26760);
    return waitUntil([&] { return aria.rumbles() > before; }, timeoutMs);
  };
  ASSERT_TRUE(rumbleReaches(10000)) << "a game's rumble does not reach the phone with rumble on";

  ASSERT_TRUE(clickText(catalogueText("en", "navigation.tabSettings")));
  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catSensors")));
  auto gyro = waitSteady({switchOfRow(catalogueText("en", "desktop.gyroTitle"))});
  ASSERT_TRUE(gyro) << "the \"Gyroscope\" switch";
  // The join's toasts stand over the switch until they leave, as a player sees.
  ASSERT_TRUE(waitUntil([&] { return !toastShows(); }, 30000)) << "the join's toasts stay";
  click(gyro->front().box);
  const size_t beforeOff = emulator.pads().size();
  EXPECT_TRUE(waitUntil([&] {
    const auto pads = emulator.pads();
    return pads.size() > beforeOff + 20 && !moving(pads.back().gyroscope()) &&
           std::none_of(pads.end() - 20, pads.end(), [](const DsuPadState& p) { return moving(p.gyroscope()); });
  })) << "the emulator still gets the phone's rotation with the gyroscope off (stored gyroEnabled: "
         << home.record("SettingsCubit").value("gyroEnabled", true) << ")";
  const auto last = emulator.newest();
  ASSERT_TRUE(last);
  EXPECT_TRUE(moving(last->accelerometer())) << "the accelerometer, still on, went with the gyroscope";

  ASSERT_TRUE(clickText(catalogueText("en", "desktop.catController")));
  auto rumble = waitSteady({switchOfRow(catalogueText("en", "desktop.rumbleTitle"))});
  ASSERT_TRUE(rumble) << "the \"Rumble Feedback\" switch";
  click(rumble->front().box);
  ASSERT_TRUE(waitUntil([&] { return !home.record("SettingsCubit").value("rumbleEnabled", true); }))
      << "the \"Rumble Feedback\" switch does not turn rumble off";
  EXPECT_FALSE(rumbleReaches(3000)) << "a game's rumble reaches the phone with rumble off";
}

// A phone holding A falls silent without a leave (its Wi-Fi is gone): the emulator gets A released
// at once (the room lets go after half a second), and the card says the phone is not heard; its next
// frame holds A again.
TEST_F(Journey, APhoneThatFallsSilentHoldingALetsGoAndItsCardSaysNoSignal) {
  Home home = returningGuest();
  start(home);
  const auto session = sessionOnScreen(*this, "pairing-code");
  ASSERT_TRUE(session);
  HoldingPhone aria(0xA0A0A0A1);
  DsuPadState::Fields holdingA = aPhoneInHand();
  holdingA.buttons2 = dsu::kButtonA;
  holdingA.leftStickX = 255;
  aria.hold(holdingA);
  aria.join(*session, "Aria");
  ASSERT_TRUE(waitFor(named("Aria"))) << "Aria never shows in a card";
  ReadingEmulator emulator(26760);
  const auto holdsA = [](const DsuPadState& pad) { return (pad.buttons2() & dsu::kButtonA) != 0; };
  ASSERT_TRUE(waitUntil([&] {
    const auto pad = emulator.newest();
    return pad && holdsA(*pad);
  })) << "the emulator never gets A held";
  const std::string noSignal = catalogueText("en", "desktop.slotNotHeard");
  ASSERT_FALSE(noSignal.empty());
  ASSERT_TRUE(absent(contains(noSignal))) << "the card says a streaming phone is not heard";

  aria.fallSilent();
  const auto silentAt = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> releasedAt;
  // Well before the room's 12 s eviction; the time it took is printed.
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto pad = emulator.newest();
        if (!pad || holdsA(*pad)) return false;
        releasedAt = std::chrono::steady_clock::now();
        return true;
      },
      5000))
      << "the emulator still gets A held 5 s after the phone fell silent";
  if (releasedAt) {
    std::printf("[  JOURNEY ] A released at the emulator %lld ms after the phone fell silent\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(*releasedAt - silentAt).count()));
    const auto pad = emulator.newest();
    EXPECT_EQ(pad->leftStickX(), 128) << "the stick is left pushed";
    EXPECT_FALSE(moving(pad->gyroscope())) << "the motion is not at rest";
  }
  EXPECT_TRUE(waitFor(contains(noSignal), 10000)) << "the card does not say \"" << noSignal << "\"";
  EXPECT_TRUE(waitFor(named("Aria"))) << "the silent phone lost its card before the eviction";

  aria.speak();
  EXPECT_TRUE(waitUntil([&] {
    const auto pad = emulator.newest();
    return pad && holdsA(*pad);
  })) << "the phone's next frames do not hold A again";
  EXPECT_TRUE(waitGone(contains(noSignal))) << "the card still says the phone is not heard";
}

}  // namespace
}  // namespace kestrune::journeys
