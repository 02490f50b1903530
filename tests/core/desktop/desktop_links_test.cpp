/*
 * Checks which addresses may be passed on to the desktop and how the program's own link is picked
 * out of its arguments.
 */
#include "core/src/desktop/desktop_links.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(DesktopLinksTest, OnlyWebAndMailAddressesAreHandedToTheDesktop) {
  struct Case {
    const char* url;
    bool openable;
  };
  const std::vector<Case> cases = {
      {"https://example.org/help", true},
      {"HTTP://example.org", true},
      {"mailto:support@example.org", true},
      {"https://", false},
      {"http:///etc/passwd", false},
      {"mailto:", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/x", false},
      {"kestrune://pair?t=1", false},
      {"smb://host/share", false},
      {"/usr/bin/xterm", false},
      {"example.org", false},
      {"", false},
      {"https://example.org/\nrm", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isOpenableExternalUrl(c.url), c.openable) << c.url;
}

// The colon must follow the scheme name directly, which rules out "kestrunex:". With two links the
// first one wins.
TEST(DesktopLinksTest, FindsTheProgramsOwnLinkAmongItsArguments) {
  EXPECT_TRUE(isDeepLink("kestrune://pair?t=abc"));
  EXPECT_TRUE(isDeepLink("KESTRUNE:deeplink/x"));
  EXPECT_FALSE(isDeepLink("kestrunex://pair"));
  EXPECT_FALSE(isDeepLink("https://kestrune.example"));
  EXPECT_EQ(firstDeepLink({"--verbose", "kestrune://a", "kestrune://b"}), "kestrune://a");
  EXPECT_EQ(firstDeepLink({"--verbose", "/pair"}), std::nullopt);
  EXPECT_EQ(firstDeepLink({}), std::nullopt);
}

}  // namespace
}  // namespace kestrune
