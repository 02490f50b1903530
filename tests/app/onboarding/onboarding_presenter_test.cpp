/*
 * Checks the text and layout decisions behind the onboarding wizard by calling plain functions
 * with fixed inputs and comparing the values they return, with no window or main loop. Small
 * tables of expected values drive several of the tests, indexed by step or by list position, so
 * the order of their rows matters. The tests share no state and can run in any order; the radar
 * test builds its phones through one local helper.
 */
#include "app/features/onboarding/onboarding_presenter.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(OnboardingPresenter, LanguageListHoldsTheNineAndMarksByLanguageCode) {
  // Each pair is a stored locale and the code expected to be marked; an empty second value means
  // no entry is marked.
  const std::pair<const char*, const char*> marks[] = {
      {"en", "en"}, {"ko", "ko"}, {"pt_BR", "pt"}, {"zh-CN", "zh"},  // by language code
      {"it", ""},   {"", ""},                                        // outside the list
  };
  for (auto [locale, marked] : marks) EXPECT_EQ(markedLanguageCode(locale), marked) << locale;
  const std::vector<LanguagePickerEntry> entries = languagePickerEntries();
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries.front().code, "en");
  EXPECT_EQ(entries.back().label, "한국어");

  // The list's code comes first, the full locale second. A shared prefix is not enough: "ptx" must
  // not count as "pt", while "pt_BR" and "zh-CN" match up to their separator.
  EXPECT_TRUE(isCurrentLanguage("pt", "pt_BR"));
  EXPECT_TRUE(isCurrentLanguage("zh", "zh-CN"));
  EXPECT_FALSE(isCurrentLanguage("en", "it"));
  EXPECT_FALSE(isCurrentLanguage("pt", "ptx"));
}

TEST(OnboardingPresenter, StepNodesConnectorsAndBadge) {
  // rows: current step; columns: node 0, 1, 2
  using L = StepNodeLook;
  // Rows are indexed by current step and columns by node, the reverse of the argument order of
  // stepNodeLook(i, c). A node before the current step is finished, one after it is upcoming.
  const L expected[3][3] = {{L::current, L::upcoming, L::upcoming},
                            {L::finished, L::current, L::upcoming},
                            {L::finished, L::finished, L::current}};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stepNodeLook(i, c), expected[c][i]) << "node " << i << " at step " << c;
    // A connector is done once the step has moved past the node it leaves: at step 1 connector 0
    // is done and connector 1 is not.
    EXPECT_EQ(connectorDone(0, c), c >= 1);
    EXPECT_EQ(connectorDone(1, c), c >= 2);
  }
  EXPECT_EQ(stepPositionBadge(0), "1 / 3");
  EXPECT_EQ(stepPositionBadge(2), "3 / 3");
}

TEST(OnboardingPresenter, FooterPerStep) {
  EXPECT_EQ(footerLayout(0), (OnboardingFooterLayout{.backOnLeft = false, .skipOnRight = false, .startRoom = false}));
  EXPECT_EQ(footerLayout(1), (OnboardingFooterLayout{.backOnLeft = true, .skipOnRight = true, .startRoom = false}));
  EXPECT_EQ(footerLayout(2), (OnboardingFooterLayout{.backOnLeft = true, .skipOnRight = false, .startRoom = true}));
}

TEST(OnboardingPresenter, DensityChoicesAndChipLabels) {
  const auto options = onboardingDensityOptions();
  // Stops the test on a wrong count, since the loop below indexes three options.
  ASSERT_EQ(options.size(), 3u);
  struct Expected {
    AppUiDensity density;
    const char* option;
    const char* chip;  // the density's own label, as the sign-in page's chip and the settings say
  };
  const Expected expected[] = {{AppUiDensity::compact, "Desktop Monitor", "Compact"},
                               {AppUiDensity::comfortable, "Laptop Display", "Comfort"},
                               {AppUiDensity::handheld, "Handheld PC", "Handheld"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(options[i].density, expected[i].density);
    EXPECT_EQ(options[i].title, expected[i].option);
    EXPECT_EQ(densityChipLabel(expected[i].density), expected[i].chip);
  }
  EXPECT_EQ(languageChipLabel("en"), "Language: EN");
  EXPECT_EQ(languageChipLabel("pt_BR"), "Language: PT") << "the language code only";
  EXPECT_EQ(options[0].badge, "Mouse & Keyboard");
}

LanDiscoveredDevice device(std::string name, std::string model, std::string address) {
  LanDiscoveredDevice d;
  // Must run before the address is moved from below, or the id would be built from a moved-from
  // string.
  d.deviceId = "id-" + address;
  d.playerName = std::move(name);
  d.deviceModelName = std::move(model);
  d.localAddress = std::move(address);
  return d;
}

TEST(OnboardingPresenter, RadarRowsShowTheFirstThreePhones) {
  const std::vector<LanDiscoveredDevice> devices = {
      device("Zoe", "Pixel 8", "192.168.1.31"), device("", "  ", "192.168.1.32"),
      device("Player", " Galaxy ", "192.168.1.33"), device("Fourth", "", "192.168.1.34")};
  const auto rows = onboardingRadarRows(devices);
  ASSERT_EQ(rows.size(), 3u) << "further phones are not offered";
  EXPECT_EQ(rows[0].title, "Zoe");
  EXPECT_EQ(rows[0].subtitle, "Pixel 8  192.168.1.31");
  // Both the name and the model are blank here, so the title falls back to the address.
  EXPECT_EQ(rows[1].title, "192.168.1.32");
  EXPECT_EQ(rows[1].subtitle, "192.168.1.32") << "a blank model leaves the address alone";
  EXPECT_EQ(rows[2].title, "Galaxy") << "a placeholder name gives way to the model";
  // Three spaces: the model's own trailing one plus the two that separate model and address.
  EXPECT_EQ(rows[2].subtitle, " Galaxy   192.168.1.33") << "the model as stored, untrimmed";
  EXPECT_EQ(rows[2].device, devices[2]);
  EXPECT_TRUE(onboardingRadarRows({}).empty());

  LanDiscoveredDevice relayed = device("Kim", "Pixel 8", "192.168.1.35");
  // Set by hand because the helper leaves this flag at its default, as in the rows above, which
  // carry no suffix.
  relayed.heardOnRelay = true;
  EXPECT_EQ(onboardingRadarRows({relayed})[0].subtitle, "Pixel 8  192.168.1.35 (claimed)")
      << "heard on the relay: the address is only what the device says";
}

TEST(OnboardingPresenter, StatusLineByConnectedPlayers) {
  const OnboardingStatus none = onboardingStatus(0);
  EXPECT_FALSE(none.playersConnected);
  EXPECT_EQ(none.text, "Turn devices into gamepads, automatic connection for up to 8 players");
  const OnboardingStatus one = onboardingStatus(1);
  EXPECT_TRUE(one.playersConnected);
  EXPECT_EQ(one.text, "1 / 8 Players");
}

}  // namespace
}  // namespace kestrune
