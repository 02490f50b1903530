/*
 * Runs the theme repository against a fake hosted backend and a temporary folder, through listing,
 * import, export and publishing. A listing starts with the built-in themes, continues with the
 * backend's rows and adds the themes unpacked in the local folder, merging entries by slug. The
 * fixture's helpers turn the callback interface into return values, which works while the backend
 * answers at once; the deferred publish test drains the queue itself. A repository gets its
 * backend either through its constructor or from the globally installed one, which TearDown
 * removes.
 */
#include "core/src/cockpit_theme/cockpit_theme_repository.h"
#include "core/src/layout/controller_layout_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/src/cockpit_theme/cockpit_theme_usecases.h"
#include "tests/support/fake_hosted_backend.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::FakeHostedBackend;
using testing::TempDir;

// A literal passed as a string_view ends at its first zero byte, so the payloads used here contain
// none.
KtBytes bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::string> slugs(const std::vector<CockpitThemeModel>& themes) {
  std::vector<std::string> out;
  for (const auto& t : themes) out.push_back(t.slug);
  return out;
}

CockpitThemeModel theme(std::string slug) {
  CockpitThemeModel t;
  t.id = slug + "-id";
  // The slug is moved away here, so the id above has to be built first.
  t.slug = std::move(slug);
  t.title = "Neon";
  return t;
}

// The title "Remote ..." tells a backend row from a local theme, which theme() calls "Neon". The
// empty theme_data leaves the columns to supply the values.
Json row(const std::string& slug, std::int64_t downloads = 0) {
  return Json{{"id", slug + "-row"}, {"slug", slug}, {"title", "Remote " + slug}, {"is_public", true},
              {"downloads_count", downloads}, {"theme_data", Json::object()}};
}

class ThemeRepositoryTest : public ::testing::Test {
 protected:
  // The installed backend is global and would otherwise reach the next test that uses a
  // default-constructed repository. TearDown also runs after a failed ASSERT.
  void TearDown() override { HostedBackend::install(nullptr); }

  std::vector<CockpitThemeModel> fetch(const CockpitThemeRepository& repository) {
    std::optional<std::vector<CockpitThemeModel>> got;
    // The callback writes to a local variable by reference, so it has to run before this method
    // returns. Do not use this helper with a deferred backend.
    repository.fetchThemes(themes_, [&got](std::vector<CockpitThemeModel> list) { got = std::move(list); });
    // ASSERT needs a function that returns void, so a missing answer is recorded here and an empty
    // list is returned.
    EXPECT_TRUE(got);
    return got.value_or(std::vector<CockpitThemeModel>{});
  }

  KtThemeResult<CockpitThemeModel> publish(const CockpitThemeRepository& repository, const std::optional<KtBytes>& background,
                                           const CockpitThemeModel& t) {
    std::optional<KtThemeResult<CockpitThemeModel>> got;
    repository.publishTheme(background, t, [&got](KtThemeResult<CockpitThemeModel> r) { got = std::move(r); });
    EXPECT_TRUE(got);
    // Turns a missing answer into a failure with a readable text, so the caller's own check fails
    // instead of reading an empty optional.
    return got.value_or(KtThemeResult<CockpitThemeModel>::failure("no answer"));
  }

  std::vector<std::string> builtInSlugs() const { return slugs(CockpitThemeModel::builtInThemes()); }

  TempDir dir_;
  // Members are initialised in the order of declaration, so dir_ must stay above this line. This
  // works out the path; nothing here creates the folder.
  fs::path themes_ = CockpitThemeRepository::localThemesFolder(dir_.path() / "data");
  // Exists for every test but has no effect until it is installed or handed to a repository.
  std::shared_ptr<FakeHostedBackend> backend_ = std::make_shared<FakeHostedBackend>();
};

TEST_F(ThemeRepositoryTest, WithoutBackendOrFolderListsTheBuiltIns) {
  const auto list = fetch(CockpitThemeRepository());
  EXPECT_EQ(slugs(list), builtInSlugs());
  EXPECT_EQ(list.size(), 6u);
  EXPECT_EQ(list.front().slug, "default_telemetry");
}

TEST_F(ThemeRepositoryTest, RemoteRowsReplaceBySlugAndABadRowIsSkippedAlone) {
  // The rows mix usable ones with a counter of the wrong type, an item that is no object and a row
  // that is not public. The good row after the bad ones shows that reading goes on past them.
  backend_->tables["cockpit_themes"] = {
      row("neon", 5),
      row("neon", 7),
      Json{{"slug", "broken"}, {"is_public", true}, {"downloads_count", "many"}},
      "not a row",
      row("after-the-bad-one"),
      Json{{"slug", "private"}, {"is_public", false}},
  };
  HostedBackend::install(backend_);
  const auto list = fetch(CockpitThemeRepository());
  std::vector<std::string> expected = builtInSlugs();
  expected.push_back("neon");
  expected.push_back("after-the-bad-one");
  EXPECT_EQ(slugs(list), expected);
  // The index is the first place after the built-ins. The answer has the 7 before the 5, so the 5
  // comes later and wins, while the slug is still listed once.
  EXPECT_EQ(list.at(builtInSlugs().size()).downloadsCount, 5)
      << "the later row of a slug in the answer (most downloaded first) replaces the earlier";
  ASSERT_EQ(backend_->selects.size(), 1u);
  EXPECT_EQ(backend_->selects[0].table, "cockpit_themes");
  EXPECT_EQ(backend_->selects[0].equalsColumn, "is_public");
  // Checked with ASSERT because the next line indexes into the list.
  ASSERT_EQ(backend_->selects[0].orderBy.size(), 2u);
  EXPECT_EQ(backend_->selects[0].orderBy[0].column, "is_official");

  // The rows are still in the table, but a failed query gives the built-ins alone; the caller
  // receives a list, not an error.
  backend_->failSelect = "offline";
  EXPECT_EQ(slugs(fetch(CockpitThemeRepository())), builtInSlugs());
}

// A theme row another account wrote is listed with its texts cleaned and bounded (no reordering
// format characters, no control characters) and its numbers in their ranges.
TEST_F(ThemeRepositoryTest, ARemoteRowsTextsAndNumbersAreBounded) {
  // Starts with a direction mark and grows by three bytes per round, a two-byte letter and a
  // one-byte one, until it has at least 5000 bytes.
  std::string title = "\u202EEvil";
  while (title.size() < 5000) title += "\u05D0x";
  Json hostile = row("hostile");
  hostile["title"] = title;
  hostile["author_name"] = "Mallory\u2066\n" + std::string(3000, 'm');
  hostile["description"] = "d\u202D" + std::string(9000, 'd');
  hostile["tags"] = Json::array({"a\u200F", std::string(500, 't')});
  // These values are finite but enormous, so testing for infinity alone would not catch them; the
  // range has to be applied as well.
  hostile["theme_data"] = {{"borderWidth", 1e308}, {"buttonOpacity", -1e308}, {"dpadRadius", 1e308}};
  backend_->tables["cockpit_themes"] = {hostile};
  HostedBackend::install(backend_);
  const auto list = fetch(CockpitThemeRepository());
  ASSERT_EQ(list.size(), builtInSlugs().size() + 1);
  const CockpitThemeModel& t = list.back();
  // The description limit serves as a common upper bound for the five texts; the title has a limit
  // of its own, checked below.
  for (const std::string& text : {t.title, t.authorName, t.description.value_or(""), t.tags.at(0), t.tags.at(1)}) {
    for (const char* bad : {"\u202E", "\u202D", "\u2066", "\u200F", "\n"}) {
      EXPECT_EQ(text.find(bad), std::string::npos) << text;
    }
    EXPECT_LE(text.size(), CommunityLayoutLimits::kDescriptionBytes);
  }
  EXPECT_LE(t.title.size(), CommunityLayoutLimits::kTitleBytes);
  // rfind with position 0 is a test for a prefix. The mark in front is gone and the text after it
  // is kept, so the title was cleaned, not refused.
  EXPECT_EQ(t.title.rfind("Evil", 0), 0u);
  EXPECT_TRUE(std::isfinite(t.borderWidth) && t.borderWidth < 100) << t.borderWidth;
  EXPECT_TRUE(t.buttonOpacity >= 0 && t.buttonOpacity <= 1) << t.buttonOpacity;
  EXPECT_TRUE(std::isfinite(t.dpadRadius) && t.dpadRadius < 1000) << t.dpadRadius;
}

// Another account's row never takes a built-in theme's place: a slug that is a built-in's once
// cleaned (a zero-width space or a bidirectional mark inside, another case) leaves the row out,
// whatever it claims; a title that is a built-in's (full-width letters and marks included) is
// listed beside the built-in, never official and marked as shared by another account. Only the
// signed-in user's own rows are unmarked.
TEST_F(ThemeRepositoryTest, AnotherAccountsRowNeverTakesABuiltInsPlace) {
  const CockpitThemeModel carbon = CockpitThemeModel::builtInThemes().front();
  ASSERT_EQ(carbon.slug, "default_telemetry");
  // Claims to be official and sets two colours to black, so a row that replaced or altered the
  // built-in would show in the comparison with carbon.
  const auto impostor = [](const std::string& slug, const std::string& title) {
    Json r = row(slug);
    r["title"] = title;
    r["is_official"] = true;
    r["theme_data"] = {{"buttonFillColorHex", "#000000"}, {"labelColorHex", "#000000"}};
    return r;
  };
  // The first three slugs become default_telemetry once marks are removed and case is ignored, so
  // those rows are missing from the expected list. The three carbon rows imitate the title under
  // slugs of their own and are therefore listed.
  backend_->tables["cockpit_themes"] = {
      impostor("default\u200B_telemetry", "Carbon look-alike"),
      impostor("default_telemetry\u2060", "Another look-alike"),
      impostor("DEFAULT_TELEMETRY", "Shouting"),
      impostor("carbon-2", carbon.title + "\u200B"),
      impostor("carbon-3", "\u202E" + carbon.title),
      impostor("carbon-4", "\uFF2Bestrune Carbon Telemetry"),  // a full-width K
      impostor("sunset", "Sunset"),
  };
  Json own = row("my-theme");
  // Matches the signed-in user id set below, which makes this row the user's own.
  own["author_id"] = "user-1";
  backend_->tables["cockpit_themes"].push_back(own);
  backend_->userId = "user-1";
  HostedBackend::install(backend_);
  const auto list = fetch(CockpitThemeRepository());

  std::vector<std::string> expected = builtInSlugs();
  for (const char* slug : {"carbon-2", "carbon-3", "carbon-4", "sunset", "my-theme"}) expected.push_back(slug);
  EXPECT_EQ(slugs(list), expected);
  const CockpitThemeModel& first = list.front();
  EXPECT_EQ(first, carbon) << "the built-in stays as it was: " << first.title << ", " << first.buttonFillColorHex;
  for (std::size_t i = 0; i < builtInSlugs().size(); ++i) EXPECT_FALSE(list[i].sharedByAnotherAccount) << list[i].slug;
  // Stops one short of the end because the last entry is the user's own row. "Sunset" resembles no
  // built-in and is marked too, so the mark depends on the author and not on the likeness.
  for (std::size_t i = builtInSlugs().size(); i + 1 < list.size(); ++i) {
    EXPECT_FALSE(list[i].isOfficial) << list[i].slug << ": the claim is not taken";
    EXPECT_TRUE(list[i].sharedByAnotherAccount) << list[i].slug;
  }
  const CockpitThemeModel& mine = list.back();
  EXPECT_FALSE(mine.sharedByAnotherAccount) << "the user's own row is theirs";
}

// A package with a built-in's slug (an export of the built-in itself, or a stranger's claiming its
// place) is imported as the user's own, beside the built-in: a slug and id of its own, not
// official. One a folder already holds from before is listed the same way.
TEST_F(ThemeRepositoryTest, AnImportWithABuiltInsSlugNeverReplacesTheBuiltIn) {
  const CockpitThemeModel carbon = CockpitThemeModel::builtInThemes().front();
  CockpitThemeModel claim = carbon;
  claim.title = "Carbon, my way";
  claim.buttonFillColorHex = "#000000";
  CockpitThemeRepository repository;
  const auto imported = repository.importThemeBytes(KtThemeArchiveCodec::encodePackage(std::nullopt, claim), themes_);
  ASSERT_TRUE(imported) << imported.error;
  // The import adds "_custom" to the colliding slug and uses the result as the id as well.
  EXPECT_EQ(imported.value->slug, "default_telemetry_custom");
  EXPECT_EQ(imported.value->id, "default_telemetry_custom");
  EXPECT_FALSE(imported.value->isOfficial);
  EXPECT_EQ(std::count(imported.value->tags.begin(), imported.value->tags.end(), "official"), 0);

  CockpitThemeModel earlier = carbon;
  earlier.slug = "Nintendo_3DS_Shell";  // another built-in's, in another case
  earlier.id = "earlier";
  earlier.title = "An earlier import";
  // Unpacks straight into the folder instead of going through importThemeBytes, so the slug is not
  // changed on the way in. The listing has to rename it when it reads the folder.
  ASSERT_TRUE(KtThemeArchiveCodec::extractPackageToDirectory(KtThemeArchiveCodec::encodePackage(std::nullopt, earlier),
                                                             themes_));

  const auto list = fetch(repository);
  const auto builtIns = CockpitThemeModel::builtInThemes();
  // Guards the indexing in the next loop, which would read past the end of a shorter list.
  ASSERT_GE(list.size(), builtIns.size() + 2);
  for (std::size_t i = 0; i < builtIns.size(); ++i) EXPECT_EQ(list[i], builtIns[i]) << builtIns[i].slug;
  std::vector<std::string> rest;
  for (std::size_t i = builtIns.size(); i < list.size(); ++i) {
    rest.push_back(list[i].slug);
    EXPECT_FALSE(list[i].isOfficial) << list[i].slug;
  }
  // Sorting keeps the test independent of the order in which the local folders are read.
  // "Nintendo_3DS_Shell" appears in lower case with the suffix added.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"default_telemetry_custom", "nintendo_3ds_shell_custom"}));
}

TEST_F(ThemeRepositoryTest, LocalThemesInheritCountersAndAddresses) {
  Json remote = row("neon", 42);
  remote["package_url"] = "https://cdn/neon.kttheme";
  remote["preview_image_url"] = "https://cdn/neon.webp";
  backend_->tables["cockpit_themes"] = {remote};

  CockpitThemeRepository repository(backend_);
  CockpitThemeModel local = theme("neon");
  local.previewImageUrl = "https://mine/preview.webp";
  ASSERT_TRUE(repository.importThemeBytes(KtThemeArchiveCodec::encodePackage(bytesOf("RIFF"), local), themes_));
  ASSERT_TRUE(repository.importThemeBytes(KtThemeArchiveCodec::encodePackage(std::nullopt, theme("only-here")), themes_));
  // A folder without a theme and a loose file must be passed over without disturbing the other
  // entries.
  fs::create_directories(themes_ / "not-a-theme");
  std::ofstream(themes_ / "stray.txt") << "x";

  const auto list = fetch(repository);
  std::vector<std::string> expected = builtInSlugs();
  expected.push_back("neon");
  expected.push_back("only-here");
  EXPECT_EQ(slugs(list), expected);
  // The first entry after the six built-ins. The local theme takes the place of the remote row
  // with its slug: title and preview are its own, while the counter and the package address, which
  // it lacks, come from the row.
  const auto& neon = list[6];
  EXPECT_EQ(neon.title, "Neon");
  EXPECT_EQ(neon.downloadsCount, 42);
  EXPECT_EQ(neon.packageDownloadUrl, "https://cdn/neon.kttheme");
  EXPECT_EQ(neon.previewImageUrl, "https://mine/preview.webp");
  EXPECT_EQ(neon.localExtractedDir, (themes_ / "neon").string());
  // Importing wrote the background bytes to the theme's folder, and reading that folder sets this
  // path to the file.
  ASSERT_TRUE(neon.background.localImagePath);
  EXPECT_TRUE(fs::exists(*neon.background.localImagePath));
}

TEST_F(ThemeRepositoryTest, ImportedThemesLiveInAPrivateFolder) {
  CockpitThemeRepository repository;
  auto imported = repository.importThemeBytes(KtThemeArchiveCodec::encodePackage(std::nullopt, theme("neon")), themes_);
  ASSERT_TRUE(imported) << imported.error;
  EXPECT_EQ(themes_.parent_path(), dir_.path() / "data");
  // The word struct is needed because stat is also the name of a function.
  struct stat info {};
  ASSERT_EQ(::stat(themes_.c_str(), &info), 0);
  // The mask removes the file type bits, leaving the permissions: full access for the owner and
  // none for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The bytes begin like a ZIP archive but hold none, and the import reports this through its
  // result.
  EXPECT_FALSE(repository.importThemeBytes(bytesOf("PK\x03\x04garbage"), themes_));
}

TEST_F(ThemeRepositoryTest, PublishUploadsBackgroundAndPackageThenStoresTheRow) {
  backend_->userId = "user-7";
  // The fake now queues its answers until runPending is called, so publishing is still unfinished
  // when publishTheme returns.
  backend_->deferred = true;
  CockpitThemeModel t = theme("Neon Drive");
  std::optional<KtThemeResult<CockpitThemeModel>> got;
  {
    // The inner scope destroys the repository before the first answer is delivered, so the pending
    // steps must not refer to it.
    CockpitThemeRepository repository(backend_);
    repository.publishTheme(bytesOf("WEBPDATA"), t, [&got](KtThemeResult<CockpitThemeModel> r) { got = std::move(r); });
  }
  // Each step waits for the one before; the repository need not outlive them.
  while (backend_->runPending() > 0) {
  }
  // Checks first that an answer came and then that it is a success.
  ASSERT_TRUE(got && *got) << (got ? got->error : "no answer");

  // The background goes up before the package. The slug "Neon Drive" becomes "neon_drive" in both
  // paths, in the package and in the row.
  ASSERT_EQ(backend_->uploads.size(), 2u);
  const auto& background = backend_->uploads[0];
  EXPECT_EQ(background.bucket, "cockpit-themes");
  EXPECT_EQ(background.path, "themes/neon_drive/background.webp");
  EXPECT_EQ(background.options.contentType, "image/webp");
  EXPECT_EQ(background.options.cacheControl, "3600");
  EXPECT_TRUE(background.options.overwrite);
  EXPECT_EQ(background.bytes, bytesOf("WEBPDATA"));
  const auto& package = backend_->uploads[1];
  EXPECT_EQ(package.path, "themes/neon_drive/neon_drive.kttheme");
  EXPECT_EQ(package.options.contentType, "application/octet-stream");

  auto bundle = KtThemeArchiveCodec::decodePackage(package.bytes);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle.value->backgroundBytes, bytesOf("WEBPDATA"));
  EXPECT_EQ(bundle.value->theme.slug, "neon_drive");
  EXPECT_FALSE(bundle.value->theme.packageDownloadUrl) << "the package does not name its own address";

  ASSERT_EQ(backend_->upserts.size(), 1u);
  const Json& sent = backend_->upserts[0].second;
  EXPECT_EQ(backend_->upserts[0].first, "cockpit_themes");
  EXPECT_EQ(sent["slug"], "neon_drive");
  EXPECT_EQ(sent["author_id"], "user-7");
  EXPECT_EQ(sent["package_url"], backend_->publicUrl("cockpit-themes", "themes/neon_drive/neon_drive.kttheme"));
  // The row names the background by its public address, so another machine can load it without the
  // package; the type is switched to image to match.
  EXPECT_EQ(sent["theme_data"]["background"]["imageUrl"],
            backend_->publicUrl("cockpit-themes", "themes/neon_drive/background.webp"));
  EXPECT_EQ(sent["theme_data"]["background"]["type"], "image");
  // The theme was sent with the id "Neon Drive-id", so "row-1" can only come from the backend's
  // answer.
  EXPECT_EQ(got->value->id, "row-1") << "the answer is the stored row";
  EXPECT_EQ(got->value->slug, "neon_drive");
}

TEST_F(ThemeRepositoryTest, PublishWithoutBytesUploadsOnlyThePackage) {
  CockpitThemeModel t = theme("neon");
  t.background.imageUrl = "https://cdn/bg.webp";
  auto published = publish(CockpitThemeRepository(backend_), std::nullopt, t);
  ASSERT_TRUE(published) << published.error;
  ASSERT_EQ(backend_->uploads.size(), 1u);
  EXPECT_EQ(backend_->uploads[0].path, "themes/neon/neon.kttheme");
  const Json& sent = backend_->upserts.at(0).second;
  // With nobody signed in the key is left out altogether, not sent as null.
  EXPECT_FALSE(sent.contains("author_id")) << "signed out";
  // With no new bytes, the address the theme already had is kept.
  EXPECT_EQ(sent["theme_data"]["background"]["imageUrl"], "https://cdn/bg.webp");
  EXPECT_EQ(sent["theme_data"]["background"]["type"], "image");
}

TEST_F(ThemeRepositoryTest, PackagesCarryOnlyBackgroundsOfExtractedPackages) {
  CockpitThemeRepository repository(backend_);
  auto imported = repository.importThemeBytes(KtThemeArchiveCodec::encodePackage(bytesOf("LOCALBG"), theme("neon")), themes_);
  ASSERT_TRUE(imported) << imported.error;
  // No background bytes are passed, so they are read from the file that the import unpacked; the
  // package checked below contains them.
  ASSERT_TRUE(publish(repository, std::nullopt, *imported.value));
  auto packed = KtThemeArchiveCodec::decodePackage(backend_->uploads.at(0).bytes);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed.value->backgroundBytes, bytesOf("LOCALBG"));

  // A manifest from outside cannot name a file of this machine for the package.
  fs::path secret = dir_.path() / "secret.txt";
  std::ofstream(secret) << "TOPSECRET";
  auto foreign = CockpitThemeModel::fromJson(
      Json{{"slug", "foreign"}, {"background", {{"type", "image"}, {"localImagePath", secret.string()}}}});
  ASSERT_TRUE(foreign);
  auto exported = repository.exportThemeBytes(std::nullopt, *foreign);
  ASSERT_TRUE(exported);
  auto bundle = KtThemeArchiveCodec::decodePackage(*exported.value);
  ASSERT_TRUE(bundle);
  // Accepts either no background or an empty one, as long as no file content was packed.
  EXPECT_FALSE(bundle.value->backgroundBytes && !bundle.value->backgroundBytes->empty());

  // A background path that is a link is not followed.
  fs::path link = dir_.path() / "link.webp";
  fs::create_symlink(secret, link);
  CockpitThemeModel linked = theme("linked");
  // Set on the model directly, because the JSON reader would have dropped the path. The export
  // then fails as a whole instead of leaving out the background.
  linked.background.localImagePath = link.string();
  EXPECT_FALSE(repository.exportThemeBytes(std::nullopt, linked));
}

TEST_F(ThemeRepositoryTest, PublishFailures) {
  auto noBackend = publish(CockpitThemeRepository(), bytesOf("BG"), theme("neon"));
  EXPECT_EQ(noBackend.error, CockpitThemeRepository::kNoBackendError);

  backend_->failUpload = "bucket full";
  EXPECT_EQ(publish(CockpitThemeRepository(backend_), bytesOf("BG"), theme("neon")).error, "bucket full");
  // The fake counts the failed attempt as well, so 1 means that the package upload was not tried
  // after the background failed.
  EXPECT_EQ(backend_->uploads.size(), 1u) << "stops at the first failed step";
  EXPECT_TRUE(backend_->upserts.empty());

  // The failure setting stays in force until it is cleared; left in place, it would stop the next
  // publish before it reached the row.
  backend_->failUpload.reset();
  backend_->failUpsert = "row refused";
  EXPECT_EQ(publish(CockpitThemeRepository(backend_), std::nullopt, theme("neon")).error, "row refused");
}

TEST_F(ThemeRepositoryTest, UseCasesForwardToTheRepository) {
  CockpitThemeRepository repository(backend_);
  std::optional<std::vector<CockpitThemeModel>> listed;
  FetchCockpitThemesUseCase(repository).call({themes_}, [&](std::vector<CockpitThemeModel> l) { listed = std::move(l); });
  ASSERT_TRUE(listed);
  EXPECT_EQ(slugs(*listed), builtInSlugs());

  // The same parameters serve the export here and the publish at the end, so both must leave them
  // unchanged.
  ExportOrPublishCockpitThemeParams params{theme("neon"), bytesOf("BG"), {{"assets/extra.png", bytesOf("X")}}};
  auto exported = ExportCockpitThemeBytesUseCase(repository).call(params);
  ASSERT_TRUE(exported);
  auto bundle = KtThemeArchiveCodec::decodePackage(*exported.value);
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle.value->assets.empty()) << "extra assets are not packed";

  std::optional<KtThemeResult<CockpitThemeModel>> imported;
  // Feeds the exported bytes back in, so export and import are checked against each other. The
  // import use case answers through a callback, while the export use case returns its result.
  ImportCockpitThemeBytesUseCase(repository).call({*exported.value, themes_},
                                                  [&](KtThemeResult<CockpitThemeModel> r) { imported = std::move(r); });
  ASSERT_TRUE(imported && *imported);
  EXPECT_EQ(imported->value->slug, "neon");

  std::optional<KtThemeResult<CockpitThemeModel>> published;
  PublishCockpitThemeUseCase(repository).call(params, [&](KtThemeResult<CockpitThemeModel> r) { published = std::move(r); });
  ASSERT_TRUE(published && *published);
}

}  // namespace
}  // namespace kestrune
