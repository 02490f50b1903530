/*
 * Checks the rules by which the updater decides whether a release is newer, whether to prompt for
 * it, where it is fetched from and whether its companion texts are accepted. The tests call plain
 * functions and value types on literal input, so nothing here touches the network or the disk.
 * Most rules are tables of cases run through one loop, with the input streamed into the failure
 * message. Parsers and checks report through optionals: a parser returns nullopt for input it will
 * not use, while a refusal function returns nullopt for input it accepts.
 */
#include <gtest/gtest.h>

#include "core/src/update/app_update_state.h"
#include "core/src/update/release_source.h"

namespace kestrune {
namespace {

TEST(UpdateVersions, ComparesPartByPartAfterCleaning) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Parts compare as numbers: 1.10 beats 1.9.9 because 10 > 9, though as text it would lose. A
  // missing part counts as zero, so 1.2 and 1.2.0 are equal whichever side is shorter. A part with
  // a suffix does not count by its leading digits: 1.2.3-beta is not newer than 1.2.0, yet it
  // beats 1.1.99 on the second part. The 23-digit candidate fits no 64-bit integer and must still
  // compare as larger than 1.
  const Case cases[] = {
      {"v1.10", "1.9.9", true},          {"1.2", "1.2.0", false},         {"1.2.0", "1.2", false},
      {"2.0.0+build7", "2.0.0", false},  {"V1.2", "1.1.9", true},         {"1.2.3-beta", "1.2.0", false},
      {"1.2.3-beta", "1.1.99", true},    {" v1.1.29 ", "1.1.28", true},   {"1.1.28", "1.1.29", false},
      {"1.1.28.1", "1.1.28", true},      {"", "0.0.1", false},            {"99999999999999999999999", "1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isNewerVersion(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
  EXPECT_EQ(cleanVersion("  v1.2.0+5 "), "1.2.0");
  // Only one leading v is stripped, so cleaning is not repeated until nothing changes.
  EXPECT_EQ(cleanVersion("vv1"), "v1");
}

TEST(AppUpdateStateRules, PromptsOnlyForAReadyUndismissedUpdateWithAutoInstall) {
  struct Case {
    AppUpdateStatus status;
    bool autoInstall;
    std::optional<std::string> latest;
    std::optional<std::string> dismissed;
    bool prompt;
  };
  // The first row meets every condition and the later ones vary it. A dismissal silences only its
  // own version: 1.1.9 dismissed still prompts for 1.2.0, while 1.2.0 dismissed does not. A ready
  // update with no known version does not prompt either.
  const Case cases[] = {
      {AppUpdateStatus::readyToRestart, true, "1.2.0", std::nullopt, true},
      {AppUpdateStatus::readyToRestart, true, "1.2.0", "1.1.9", true},
      {AppUpdateStatus::readyToRestart, true, "1.2.0", "1.2.0", false},
      {AppUpdateStatus::readyToRestart, false, "1.2.0", std::nullopt, false},
      {AppUpdateStatus::readyToRestart, true, std::nullopt, std::nullopt, false},
      {AppUpdateStatus::downloading, true, "1.2.0", std::nullopt, false},
      {AppUpdateStatus::installing, true, "1.2.0", std::nullopt, false},
      {AppUpdateStatus::updateAvailable, true, "1.2.0", std::nullopt, false},
  };
  for (const auto& c : cases) {
    AppUpdateState state = AppUpdateState::initial("1.1.28");
    state.status = c.status;
    state.autoInstallUpdates = c.autoInstall;
    state.latestVersion = c.latest;
    state.dismissedVersion = c.dismissed;
    EXPECT_EQ(state.shouldPromptDialog(), c.prompt) << appUpdateStatusName(c.status);
  }
}

// In copyWith an absent optional means "keep", so nullopt cannot erase a field; that is what the
// separate clear flags are for. The designated initialisers must follow the declaration order of
// the argument struct's fields, or the calls do not compile.
TEST(AppUpdateStateRules, CopyWithKeepsUnsetFieldsAndClearFlagsWin) {
  AppUpdateState state = AppUpdateState::initial("1.1.28");
  state = state.copyWith({.status = AppUpdateStatus::error, .latestVersion = "1.2.0", .dismissedVersion = "1.2.0",
                          .stagedScriptPath = "/tmp/x", .errorMessage = "boom"});
  EXPECT_EQ(state.currentVersion, "1.1.28");
  EXPECT_EQ(state.latestVersion, "1.2.0");
  // Each cleared field also gets a new value, to show that the flag wins over it. Status and
  // latest version are left out and must carry over from the state above.
  const AppUpdateState cleared = state.copyWith({.dismissedVersion = "ignored", .stagedScriptPath = "ignored",
                                                 .errorMessage = "ignored", .clearDismissed = true,
                                                 .clearStagedScript = true, .clearError = true});
  EXPECT_EQ(cleared.dismissedVersion, std::nullopt);
  EXPECT_EQ(cleared.stagedScriptPath, std::nullopt);
  EXPECT_EQ(cleared.errorMessage, std::nullopt);
  EXPECT_EQ(cleared.latestVersion, "1.2.0");
  EXPECT_EQ(cleared.status, AppUpdateStatus::error);
}

TEST(AppUpdateStateRules, PersistsOnlyTheAutoInstallChoice) {
  AppUpdateState state = AppUpdateState::initial("1.1.28");
  state.autoInstallUpdates = false;
  state.latestVersion = "9.9.9";
  // The whole object is compared, so persisting any further field fails here.
  EXPECT_EQ(state.toJson(), nlohmann::json::parse(R"({"autoInstallUpdates":false})"));
  EXPECT_FALSE(AppUpdateState::fromJson(state.toJson(), "1.0").autoInstallUpdates);
  EXPECT_EQ(AppUpdateState::fromJson(state.toJson(), "1.0").latestVersion, std::nullopt);
  // A missing key, a null and a document that is not an object all fall back to auto-install being
  // on.
  for (const char* text : {R"({})", R"({"autoInstallUpdates":null})", R"([])"}) {
    EXPECT_TRUE(AppUpdateState::fromJson(nlohmann::json::parse(text), "1.0").autoInstallUpdates) << text;
  }
}

TEST(ReleaseRecords, TableRowsTakeTagThenVersionAndTheColumnOfTheInstallKind) {
  // The padded values check trimming. The AppImage column holds only blanks, which must read as no
  // address while the row still yields a release.
  const auto row = nlohmann::ordered_json::parse(R"({"version":" 1.3.0 ","release_notes":"  notes \n",
      "linux_tarball_url":" https://x/t.tar.gz ","linux_appimage_url":"  "})");
  auto release = releaseFromTableRow(row, InstallKind::tarball);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "1.3.0");
  EXPECT_EQ(release->notes, "notes");
  EXPECT_EQ(release->downloadUrl, "https://x/t.tar.gz");
  EXPECT_EQ(releaseFromTableRow(row, InstallKind::appImage)->downloadUrl, std::nullopt);

  auto tagged = row;
  // The tag wins over the row's own version 1.3.0 and is cleaned on the way, from v1.4.0+7 to
  // 1.4.0.
  tagged["tag_name"] = "v1.4.0+7";
  EXPECT_EQ(releaseFromTableRow(tagged, InstallKind::tarball)->version, "1.4.0");
  tagged["tag_name"] = " v ";  // a tag that cleans to nothing: the row is not used
  // The row still carries version 1.3.0, so this also shows that an unusable tag does not fall
  // back to it.
  EXPECT_EQ(releaseFromTableRow(tagged, InstallKind::tarball), std::nullopt);
  EXPECT_EQ(releaseFromTableRow(nlohmann::ordered_json::parse(R"({"release_notes":"x"})"), InstallKind::tarball), std::nullopt);
}

TEST(ReleaseRecords, EndpointAnswersMatchTheAssetOfTheInstallKind) {
  // The leading string among the assets must be skipped without losing the entries after it.
  const auto answer = nlohmann::json::parse(R"({"tag_name":"v2.0.0","body":" hi ","assets":[
      "junk", {"name":"Kestrune-Linux-x86_64.AppImage","browser_download_url":"https://x/a"},
      {"name":"Kestrune-Linux-Portable-x64.tar.gz","browser_download_url":"https://x/t"}]})");
  EXPECT_EQ(releaseFromEndpointAnswer(answer, InstallKind::tarball)->downloadUrl, "https://x/t");
  EXPECT_EQ(releaseFromEndpointAnswer(answer, InstallKind::appImage)->downloadUrl, "https://x/a");
  EXPECT_EQ(releaseFromEndpointAnswer(answer, InstallKind::tarball)->notes, "hi");
  auto noAssets = answer;
  // Assets of the wrong type cost only the download address; the release itself is still returned.
  noAssets["assets"] = "none";
  EXPECT_EQ(releaseFromEndpointAnswer(noAssets, InstallKind::tarball)->downloadUrl, std::nullopt);
  for (const char* text : {R"([1])", R"({"tag_name":""})", R"({"tag_name":"v"})", R"({"tag_name":3})"}) {
    EXPECT_EQ(releaseFromEndpointAnswer(nlohmann::json::parse(text), InstallKind::tarball), std::nullopt) << text;
  }
}

TEST(ReleaseAddresses, BuildsEndpointStorageCacheBustingAndCompanionAddresses) {
  EXPECT_EQ(releaseEndpointUrl("https://b.example/"), "https://b.example/functions/v1/desktop-update");
  EXPECT_EQ(releaseEndpointUrl(""), "");
  EXPECT_EQ(storagePublicUrl("https://b.example/", "desktop-releases", "latest/f.AppImage"),
            "https://b.example/storage/v1/object/public/desktop-releases/latest/f.AppImage");
  // The version is percent-encoded, its space becoming %20, and the number passed in ends up as t.
  EXPECT_EQ(withCacheBustingQuery("https://x/p.tar.gz", "1.2.0 beta", 42), "https://x/p.tar.gz?v=1.2.0%20beta&t=42");
  EXPECT_EQ(withCacheBustingQuery("https://x/p?token=a", "", 7), "https://x/p?token=a&v=&t=7");
  // The suffix belongs to the path, so it goes before the query, which is kept whole.
  EXPECT_EQ(companionUrl("https://x/p.tar.gz?v=1&t=2", ".sig"), "https://x/p.tar.gz.sig?v=1&t=2");
  EXPECT_EQ(companionUrl("https://x/p.tar.gz", ".sha256"), "https://x/p.tar.gz.sha256");
}

TEST(ReleaseAddresses, OnlyHttpsOrLoopbackHttpInTestsIsFetched) {
  struct Case {
    const char* url;
    bool allowLoopbackHttp;
    bool allowed;
  };
  // The scheme is matched without regard to case. The flag admits plain http for loopback hosts
  // alone: 127.evil.example merely starts like a loopback address and stays refused, as does a
  // file address even with the flag set.
  const Case cases[] = {
      {"https://cdn.example/p.tar.gz", false, true}, {"HTTPS://cdn.example/p", false, true},
      {"http://cdn.example/p", false, false},        {"http://cdn.example/p", true, false},
      {"http://127.0.0.1:8080/p", false, false},     {"http://127.0.0.1:8080/p", true, true},
      {"http://localhost/p", true, true},            {"http://127.evil.example/p", true, false},
      {"file:///etc/passwd", true, false},           {"ftp://x/p", false, false},
      {"not an address", false, false},              {"https:///nohost", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!updateUrlRefusal(c.url, c.allowLoopbackHttp).has_value(), c.allowed) << c.url;
  }
}

TEST(ReleaseCompanions, ChecksumTextAndMemberPaths) {
  const std::string hex(64, 'a');
  // The digest is lowercased and the file name after it dropped, so results can be compared as
  // plain strings.
  EXPECT_EQ(checksumFromText(std::string(64, 'A') + "  kestrune.tar.gz\n"), hex);
  EXPECT_EQ(checksumFromText(hex), hex);
  EXPECT_EQ(checksumFromText(std::string(63, 'a')), std::nullopt);
  EXPECT_EQ(checksumFromText(std::string(63, 'a') + "g"), std::nullopt);

  // Only a whole ".." part matters: a..b is an ordinary name.
  for (const char* ok : {"kestrune_desktop", "./kestrune_desktop", "lib/libx.so", "dir/", "a..b/c", "./"}) {
    EXPECT_EQ(archiveMemberPathRefusal(ok), std::nullopt) << ok;
  }
  // Any ".." part is refused, even in a/.. which would not climb above the root.
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/..", "./../x"}) {
    EXPECT_NE(archiveMemberPathRefusal(bad), std::nullopt) << bad;
  }
  // A root member consists of "." parts and slashes only, with at least one dot.
  for (const char* root : {".", "./", "./.", ".//./"}) EXPECT_TRUE(isArchiveRootMember(root)) << root;
  for (const char* other : {"", "./a", "a", "..", "./..", ".a"}) EXPECT_FALSE(isArchiveRootMember(other)) << other;
}

TEST(ReleaseCompanions, TheSignedTextNamesThePackageKindAndVersion) {
  const std::string hex(64, 'a');
  struct Case {
    std::string text;
    std::optional<std::string> version;  // none: refused
    InstallKind kind = InstallKind::tarball;
  };
  // The name must be kestrune-desktop-, the version, then -linux-x86_64 and the extension that
  // decides the kind. The version may itself hold hyphens, as in 1.2.0-beta.1, so it cannot be cut
  // at the first one. Unlike cleanVersion, this keeps a build suffix such as +7.
  const Case cases[] = {
      {hex + "  kestrune-desktop-1.2.0-linux-x86_64.tar.gz\n", "1.2.0"},
      {std::string(64, 'A') + " *kestrune-desktop-1.2.0-beta.1-linux-x86_64.tar.gz", "1.2.0-beta.1"},
      {hex + "  kestrune-desktop-2.0.0+7-linux-x86_64.AppImage\n", "2.0.0+7", InstallKind::appImage},
      {hex + "  Kestrune-Linux-Portable-x64.tar.gz\n", std::nullopt},      // no version in the name
      {hex + "  kestrune-desktop--linux-x86_64.tar.gz\n", std::nullopt},   // empty version
      {hex + "  kestrune-desktop-v1.2.0-linux-x86_64.tar.gz\n", std::nullopt},
      {hex + "  kestrune-desktop-1.2 0-linux-x86_64.tar.gz\n", std::nullopt},
      {hex + "  kestrune-desktop-1.2.0-linux-x86_64.zip\n", std::nullopt},
      {hex + "  dir/kestrune-desktop-1.2.0-linux-x86_64.tar.gz\n", std::nullopt},
      {hex + " kestrune-desktop-1.2.0-linux-x86_64.tar.gz\n", std::nullopt},  // one space
      {hex + "  kestrune-desktop-1.2.0-linux-x86_64.tar.gz\n" + hex + "  kestrune-desktop-9.0.0-linux-x86_64.tar.gz\n",
       std::nullopt},  // a second line
      {std::string(63, 'a') + "g  kestrune-desktop-1.2.0-linux-x86_64.tar.gz\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto release = signedReleaseFromText(c.text);
    // Fatal, because the checks below dereference both optionals.
    ASSERT_EQ(release.has_value(), c.version.has_value());
    if (!release) continue;
    EXPECT_EQ(release->version, *c.version);
    EXPECT_EQ(release->sha256, hex);
    EXPECT_EQ(release->kind, c.kind);
    // Closes the circle: the name built from version and kind must equal the one read from the
    // text, so the two functions have to change together.
    EXPECT_EQ(release->fileName, releasePackageFileName(*c.version, c.kind));
  }
}

}  // namespace
}  // namespace kestrune
