/*
 * Exercises the theme archive codec as a byte format, as a package and as an unpacker to disk.
 * Most checks build a package in memory with the codec itself, alter or limit it, and feed it back
 * to the decoder; others go through `unzip` or Python's `zipfile`, so that an error shared by the
 * codec's writer and reader can't hide. The byte-flipping tests depend on fixed zip offsets and on
 * `theme.json` being the first entry. Tests that extract work in their own temporary folder and
 * compare the list of files left there. The machine needs `unzip` and `python3` on its search
 * path.
 */
#include "core/src/cockpit_theme/kttheme_archive_codec.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using kestrune::testing::TempDir;

KtBytes archiveBytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// A file that can't be opened gives an empty result rather than an error, so a wrong path shows up
// only in the comparison or decoding that follows.
KtBytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the content of an existing file, which the loading test uses to overwrite a good
// `theme.json` with broken text.
void writeFile(const fs::path& path, const KtBytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Lists paths relative to the root and leaves folders out, so an empty folder does not show. A
// link to a folder counts as a folder and is not entered; the symbolic link test therefore checks
// for links separately.
std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// Runs an outside program by argument vector; returns its exit status and standard output.
std::pair<int, std::string> run(const std::vector<std::string>& args) {
  // The pointers refer to the strings in `args`, which must stay alive and unchanged until the
  // spawn returns. GLib wants non-const pointers, hence the cast, and finds the end of the list by
  // the null pushed last.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = -1;
  GError* error = nullptr;
  // No shell is involved, so scripts with quotes and newlines and paths with spaces pass through
  // as single arguments. Standard error is captured apart and dropped, which keeps warnings out of
  // the text that callers compare exactly.
  const bool spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                    &status, &error);
  std::string text = out ? out : "";
  if (!spawned) {
    // When the program could not be started, the reason takes the place of its output, so the
    // callers' failure messages show it.
    text = error ? error->message : "spawn failed";
    g_clear_error(&error);
  }
  g_free(out);
  g_free(err);
  // The status is reduced to 0 or 1: a failed start, a non-zero exit code and death by a signal
  // all give 1.
  return {spawned && g_spawn_check_wait_status(status, nullptr) ? 0 : 1, text};
}

// The slug decides the folder name: "Neon Drive" becomes `neon_drive`, which the extraction tests
// spell out. The title holds a non-ASCII letter so that round trips also cover UTF-8 text. The
// background stays at its default, which the background cases expect to decode as a gradient.
CockpitThemeModel sampleTheme() {
  CockpitThemeModel theme;
  theme.id = "neon-id";
  theme.slug = "Neon Drive";
  theme.title = "Neon \u00DCberdrive";
  theme.description = "Glow";
  theme.tags = {"neon", "night"};
  return theme;
}

TEST(KtThemeArchive, WritesTheFixedZipLayout) {
  // With a one-byte name and one byte of data, the local part takes 30 + 1 + 1 = 32 bytes and the
  // directory record 46 + 1 = 47, which are the two numbers the end record must hold. The time and
  // date fields are constants, so equal input gives equal bytes.
  const KtBytes archive = KtThemeArchiveCodec::buildZipArchive({{"a", {0x07}}});
  const KtBytes expected{
      // local header: signature, version 20, UTF-8 names, stored, time, date, CRC, sizes, name length, extra
      0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x7A, 0x66, 0x4C,
      0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'a', 0x07,
      // central directory record
      0x50, 0x4B, 0x01, 0x02, 0x14, 0x00, 0x14, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x7A,
      0x66, 0x4C, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'a',
      // end record: one entry, directory of 47 bytes at offset 32
      0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x20, 0x00,
      0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(archive, expected) << "a one-byte entry is stored, not deflated";
}

TEST(KtThemeArchive, PackagesPassAnOutsideReader) {
  TempDir dir;
  KtBytes noise(4096);
  std::mt19937 rng(7);
  // Random bytes do not shrink under deflate, so this entry must come out stored. The fixed seed
  // yields the same sequence on each run.
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  const KtBytes package = KtThemeArchiveCodec::encodePackage(noise, sampleTheme(), {{"btn.png", KtBytes(3000, 'x')}});
  const fs::path file = dir.path() / "neon.kttheme";
  writeFile(file, package);

  auto [unzipStatus, unzipOut] = run({"unzip", "-t", file.string()});
  EXPECT_EQ(unzipStatus, 0) << unzipOut;

  const char* script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(z.testzip())\n"
      "for i in z.infolist(): print(i.filename, i.compress_type, i.file_size, i.flag_bits)\n";
  auto [pyStatus, pyOut] = run({"python3", "-c", script, file.string()});
  EXPECT_EQ(pyStatus, 0) << pyOut;
  // `testzip` prints None when every checksum matches. Method 8 is deflate and 0 is stored, and
  // 2048 is flag bit 11, which marks names as UTF-8. The manifest size is taken from the decoded
  // package, not from `sampleTheme()`, because packing a background changes the manifest's
  // background fields.
  EXPECT_EQ(pyOut,
            "None\n"
            "theme.json 8 " + std::to_string(KtThemeArchiveCodec::decodePackage(package).value->theme.toManifestJson().dump(2).size()) +
                " 2048\n"
                "background.webp 0 4096 2048\n"
                "assets/btn.png 8 3000 2048\n");
}

TEST(KtThemeArchive, ReadsArchivesWrittenByAnOutsideWriter) {
  TempDir dir;
  const fs::path file = dir.path() / "outside.zip";
  const std::string manifest = sampleTheme().toManifestJson().dump();
  // Covers things the codec's own writer is not shown to produce: a folder entry, a manifest that
  // is not first, and an archive comment, which moves the end record away from the last 22 bytes.
  // `writestr` with a bare `ZipInfo` stores its data, so deflated and stored entries are mixed.
  // Under `-c`, the first real argument is `sys.argv[1]`.
  const char* script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('assets/', b'')\n"
      "    z.writestr('assets/a.png', b'A' * 500)\n"
      "    z.writestr('theme.json', sys.argv[2])\n"
      "    z.writestr('Background.webp', b'bg')\n"
      "    z.writestr(zipfile.ZipInfo('preview.png'), b'pv')\n"
      "    z.comment = b'made elsewhere'\n";
  auto [status, out] = run({"python3", "-c", script, file.string(), manifest});
  ASSERT_EQ(status, 0) << out;
  auto bundle = KtThemeArchiveCodec::decodePackage(readFile(file));
  ASSERT_TRUE(bundle) << bundle.error;
  EXPECT_EQ(bundle.value->theme, sampleTheme());
  EXPECT_FALSE(bundle.value->backgroundBytes) << "prefixes are compared with case";
  EXPECT_EQ(bundle.value->previewFileName, "preview.png");
  EXPECT_EQ(bundle.value->previewBytes, archiveBytesOf("pv"));
  ASSERT_EQ(bundle.value->assets.size(), 2u) << "the folder entry is skipped";
  EXPECT_EQ(bundle.value->assets[0].first, "assets/a.png");
  EXPECT_EQ(bundle.value->assets[0].second, KtBytes(500, 'A'));
  // With a capital B the entry misses the background prefix and is kept as an ordinary asset under
  // its own name. The folder loader differs here: it matches prefixes without regard to case.
  EXPECT_EQ(bundle.value->assets[1].first, "Background.webp");
}

TEST(KtThemeArchive, BackgroundBytesTurnTheBackgroundIntoAnImage) {
  // `imageUrl` and `background` go into the encoder; `type`, `packagedUrl` and `entries` are what
  // must come out. Empty background bytes behave like none: no second entry, and the type and
  // address stay as they were.
  struct Case {
    const char* name;
    std::optional<std::string> imageUrl;
    std::optional<KtBytes> background;
    CockpitBackgroundType type;
    std::optional<std::string> packagedUrl;
    std::size_t entries;
  };
  const Case cases[] = {
      {"no background bytes", std::nullopt, std::nullopt, CockpitBackgroundType::gradient, std::nullopt, 1},
      {"empty background bytes", "https://cdn/x.webp", KtBytes{}, CockpitBackgroundType::gradient, "https://cdn/x.webp", 1},
      {"remote address kept", "https://cdn/x.webp", KtBytes{1, 2, 3}, CockpitBackgroundType::image, "https://cdn/x.webp", 2},
      {"no address", std::nullopt, KtBytes{1, 2, 3}, CockpitBackgroundType::image, "background.webp", 2},
      {"local address replaced", "old.png", KtBytes{1, 2, 3}, CockpitBackgroundType::image, "background.webp", 2},
  };
  for (const auto& c : cases) {
    auto theme = sampleTheme();
    theme.background.imageUrl = c.imageUrl;
    auto entries = KtThemeArchiveCodec::parseZipArchive(KtThemeArchiveCodec::encodePackage(c.background, theme));
    ASSERT_TRUE(entries) << c.name << ": " << entries.error;
    ASSERT_EQ(entries.value->size(), c.entries) << c.name;
    // The manifest leads the archive; the truncation test computes its byte offsets from this
    // order.
    EXPECT_EQ(entries.value->front().first, "theme.json") << c.name;
    auto bundle = KtThemeArchiveCodec::decodePackage(KtThemeArchiveCodec::encodePackage(c.background, theme));
    ASSERT_TRUE(bundle) << c.name;
    EXPECT_EQ(bundle.value->theme.background.type, c.type) << c.name;
    EXPECT_EQ(bundle.value->theme.background.imageUrl, c.packagedUrl) << c.name;
    // Two entries mean the background was packed, so it must come back under its fixed name and
    // must not be mistaken for a preview or an asset.
    if (c.entries == 2) {
      EXPECT_EQ(bundle.value->backgroundFileName, "background.webp") << c.name;
      EXPECT_EQ(bundle.value->backgroundBytes, c.background) << c.name;
      EXPECT_FALSE(bundle.value->previewBytes) << c.name;
      EXPECT_TRUE(bundle.value->assets.empty()) << c.name;
    }
  }
}

TEST(KtThemeArchive, DecodesABareManifestButNotOtherText) {
  auto bundle = KtThemeArchiveCodec::decodePackage(archiveBytesOf(sampleTheme().toManifestJson().dump()));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle.value->theme, sampleTheme());
  // In turn: valid JSON that is not an object, plain text, a string with the byte 0xFF, which
  // UTF-8 never contains, empty input, and an object whose field has the wrong type.
  for (const KtBytes& bad : {archiveBytesOf("[1]"), archiveBytesOf("not json"), KtBytes{'{', '"', 'i', 'd', '"', ':', '"', 0xFF, '"', '}'},
                             KtBytes{}, archiveBytesOf(R"({"dpadRadius":"x"})")}) {
    EXPECT_FALSE(KtThemeArchiveCodec::decodePackage(bad));
  }
}

TEST(KtThemeArchive, MissingManifestIsReportedAsSuch) {
  auto result = KtThemeArchiveCodec::decodePackage(KtThemeArchiveCodec::buildZipArchive({{"other.json", archiveBytesOf("{}")}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error, KtThemeArchiveCodec::kMissingManifestError);
  // Six bytes: the local header signature and the version field, with the rest of the 30-byte
  // header absent.
  auto shortHeader = KtThemeArchiveCodec::decodePackage(KtBytes{0x50, 0x4B, 0x03, 0x04, 0x14, 0x00});
  EXPECT_FALSE(shortHeader) << "a header cut short is an error";
}

TEST(KtThemeArchive, EveryTruncationAndCorruptionIsRefused) {
  const KtBytes good = KtThemeArchiveCodec::encodePackage(KtBytes{9, 8, 7, 6, 5}, sampleTheme());
  ASSERT_TRUE(KtThemeArchiveCodec::decodePackage(good));
  // Starts at 4, the length of the local header signature, and tries each shorter prefix of the
  // good archive, so cuts fall inside headers, names, data, the directory and the end record.
  for (std::size_t length = 4; length < good.size(); ++length) {
    KtBytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_FALSE(KtThemeArchiveCodec::decodePackage(cut)) << "cut at " << length;
  }
  KtBytes trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(KtThemeArchiveCodec::decodePackage(trailing)) << "bytes after the end record";

  // Flip one byte of the stored background (it follows the deflated manifest), then of a CRC.
  auto parsedTwice = [&](std::size_t at) {
    // Each change is made to a fresh copy, so the cases don't add up. Flipping the lowest bit
    // always gives a different value.
    KtBytes copy = good;
    copy[at] ^= 0x01;
    return KtThemeArchiveCodec::decodePackage(copy);
  };
  // Bytes 18 and 19 are the low half of the little-endian compressed size in the first local
  // header. Two bytes suffice as long as the sample manifest deflates to less than 65536 bytes.
  const std::size_t manifestCompressed = good[18] | (good[19] << 8);
  // A local header has 30 fixed bytes followed by the name: 10 for `theme.json`, and 15 for
  // `background.webp` in the next line.
  const std::size_t backgroundHeader = 30 + 10 + manifestCompressed;
  const std::size_t backgroundData = backgroundHeader + 30 + 15;
  // Hits the third background byte, turning 7 into 6. The five bytes must be stored, not deflated:
  // then the data can still be read and only the checksum gives the change away, which the error
  // text must say.
  auto badData = parsedTwice(backgroundData + 2);
  ASSERT_FALSE(badData);
  EXPECT_NE(badData.error.find("CRC"), std::string::npos) << badData.error;
  EXPECT_FALSE(parsedTwice(14)) << "manifest CRC";
  EXPECT_FALSE(parsedTwice(22)) << "manifest uncompressed size";
  // The total entry count sits at offset 10 of the 22-byte end record, that is 12 bytes from the
  // end. It turns from 2 into 3 while the neighbouring per-disk count stays 2.
  EXPECT_FALSE(parsedTwice(good.size() - 12)) << "entry count in the end record";
}

TEST(KtThemeArchive, ZipBombsAreRefusedBeforeTheyInflate) {
  // Honest header, entry larger than the per-entry limit: refused from the header alone.
  const KtBytes big = KtThemeArchiveCodec::buildZipArchive({{"theme.json", archiveBytesOf("{}")}, {"assets/zero", KtBytes(33u << 20, 0)}});
  // Shows that 33 MiB of zeros really packs down to under 100 KiB, so the refusal can't come from
  // the size of the archive itself.
  ASSERT_LT(big.size(), 100u * 1024);
  auto tooBig = KtThemeArchiveCodec::decodePackage(big);
  ASSERT_FALSE(tooBig);
  EXPECT_NE(tooBig.error.find("too large"), std::string::npos) << tooBig.error;

  // A header that understates the size: inflating stops one byte past what it declared.
  KtBytes lying = KtThemeArchiveCodec::buildZipArchive({{"zero", KtBytes(10u << 20, 0)}, {"theme.json", archiveBytesOf("{}")}});
  // Bytes 22 to 25 hold the uncompressed size of the first entry, which is why "zero" is placed
  // before the manifest. The header now declares 100 bytes for data that inflates to 10 MiB.
  lying[22] = 100;
  lying[23] = lying[24] = lying[25] = 0;
  EXPECT_FALSE(KtThemeArchiveCodec::decodePackage(lying));

  const KtArchiveEntries entries{{"theme.json", archiveBytesOf("{}")}, {"a", KtBytes(600, 1)}, {"b", KtBytes(600, 2)}};
  const KtBytes archive = KtThemeArchiveCodec::buildZipArchive(entries);
  EXPECT_TRUE(KtThemeArchiveCodec::decodePackage(archive));
  // Limits count inflated bytes: 2 + 600 + 600 = 1202 exceeds 1000, although the repeated bytes
  // deflate to far less. Each call sets one limit and leaves the others at their defaults, under
  // which the same archive has just been accepted.
  EXPECT_FALSE(KtThemeArchiveCodec::decodePackage(archive, {.maxTotalBytes = 1000})) << "total limit";
  EXPECT_FALSE(KtThemeArchiveCodec::decodePackage(archive, {.maxEntries = 2})) << "entry count limit";
  EXPECT_FALSE(KtThemeArchiveCodec::decodePackage(archive, {.maxEntryBytes = 500})) << "entry limit";
}

TEST(KtThemeArchive, FolderNamesAreSanitisedAndNeverEmpty) {
  struct Case {
    const char* slug;
    const char* id;
    const char* folder;
  };
  // Outer blanks are trimmed, including the no-break and the ideographic space, letters are
  // lowered, and each other character outside letters, digits, `-` and `_` becomes one underscore.
  // It works per character, not per byte: in "Über/../x" the two-byte Ü gives one underscore and
  // `/../` gives four. A blank slug falls back to the id, and a blank id to "theme".
  const Case cases[] = {
      {"My Theme!", "x", "my_theme_"},
      {"  neon-drive_2 ", "x", "neon-drive_2"},
      {"", "Some.ID", "some_id"},
      {"   ", "", "theme"},
      {"..", "x", "__"},
      {"\u00DCber/../x", "x", "_ber____x"},
      {"\u00A0Neon\u3000", "x", "neon"},
  };
  for (const auto& c : cases) {
    CockpitThemeModel theme;
    theme.slug = c.slug;
    theme.id = c.id;
    EXPECT_EQ(KtThemeArchiveCodec::themeFolderName(theme), c.folder) << c.slug;
  }
}

TEST(KtThemeArchive, ExtractionWritesOnlyInsideTheThemeFolder) {
  TempDir outer;
  // The base folder lies one level below the temporary folder, so that entries climbing out still
  // land where `filesBelow` sees them: from `themes/evil_pack`, `../escape.txt` would reach
  // `themes`, and `background.x/../../../bg-escape` would reach the temporary folder itself.
  const fs::path base = outer.path() / "themes";
  const fs::path absoluteTarget = outer.path() / "absolute.txt";
  auto theme = sampleTheme();
  theme.slug = "Evil Pack";
  const std::string manifest = theme.toManifestJson().dump();
  const KtBytes archive = KtThemeArchiveCodec::buildZipArchive({
      {"theme.json", archiveBytesOf(manifest)},
      {"../escape.txt", archiveBytesOf("x")},
      {absoluteTarget.string(), archiveBytesOf("x")},
      {"assets/../../up.txt", archiveBytesOf("x")},
      {"assets/./dot.png", archiveBytesOf("x")},
      {"assets//double.png", archiveBytesOf("x")},
      {"assets\\..\\win.png", archiveBytesOf("x")},
      {"background.x/../../../bg-escape", archiveBytesOf("x")},
      {"assets/ok.png", archiveBytesOf("ok")},
  });
  auto result = KtThemeArchiveCodec::extractPackageToDirectory(archive, base);
  // Entries with unacceptable names are skipped and the import still succeeds. That includes
  // `assets/./dot.png` and `assets//double.png`, which would resolve inside the folder: the names
  // are rejected for their form.
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(filesBelow(outer.path()), (std::set<std::string>{"themes/evil_pack/assets/ok.png", "themes/evil_pack/theme.json"}));
  EXPECT_FALSE(fs::exists(absoluteTarget));
  EXPECT_FALSE(result.value->background.localImagePath) << "an escaping background counts as absent";
  // Both the theme folder and the base, which did not exist before, must be open to their owner
  // alone.
  EXPECT_EQ(fs::status(base / "evil_pack").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(base).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(KtThemeArchive, ExtractionNeverWritesThroughSymbolicLinks) {
  TempDir outer;
  const fs::path base = outer.path() / "themes";
  const fs::path elsewhere = outer.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const KtBytes package = KtThemeArchiveCodec::encodePackage(std::nullopt, sampleTheme(), {{"btn.png", archiveBytesOf("b")}});
  // Links planted where the theme folder, its assets folder or its manifest will go.
  const std::vector<std::pair<fs::path, fs::path>> plants{
      {base / "neon_drive" / "assets", elsewhere},
      {base / "neon_drive", elsewhere},
      {base / "neon_drive" / "theme.json", elsewhere / "planted.json"},
  };
  // Each round rebuilds the base with one link in place. Removing the base deletes the link, not
  // its target. `planted.json` does not exist, so writing through that link would create it in
  // `elsewhere`, and the emptiness check would notice.
  for (const auto& [link, target] : plants) {
    fs::remove_all(base);
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    auto result = KtThemeArchiveCodec::extractPackageToDirectory(package, base);
    ASSERT_TRUE(result) << link << ": " << result.error;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << link;
    // The link must have been replaced by a real folder; a theme folder that was still a link
    // would lead later writes elsewhere.
    EXPECT_FALSE(fs::is_symlink(base / "neon_drive")) << link;
    EXPECT_EQ(filesBelow(base), (std::set<std::string>{"neon_drive/assets/btn.png", "neon_drive/theme.json"})) << link;
  }
}

TEST(KtThemeArchive, ReimportReplacesTheWholeFolder) {
  TempDir outer;
  const fs::path base = outer.path() / "themes";
  // Both packages share a slug and so a folder. The first brings a background and `old.png`, the
  // second neither, so anything merged instead of replaced would remain visible.
  auto first = KtThemeArchiveCodec::encodePackage(KtBytes{1}, sampleTheme(), {{"old.png", archiveBytesOf("o")}});
  auto second = KtThemeArchiveCodec::encodePackage(std::nullopt, sampleTheme(), {{"new.png", archiveBytesOf("n")}});
  ASSERT_TRUE(KtThemeArchiveCodec::extractPackageToDirectory(first, base));
  auto result = KtThemeArchiveCodec::extractPackageToDirectory(second, base);
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(filesBelow(base), (std::set<std::string>{"neon_drive/assets/new.png", "neon_drive/theme.json"}))
      << "no stale files and no staging folders are left";
  EXPECT_FALSE(result.value->background.localImagePath);
}

TEST(KtThemeArchive, ExtractedThemesLoadBackWithTheirLocalFiles) {
  TempDir outer;
  const fs::path base = outer.path() / "themes";
  auto theme = sampleTheme();
  theme.slug = "My Theme!";
  // The first override names one packed file and one that is absent; the second names a path that
  // climbs out and a remote address. Only the packed file may receive a resolved path, and the
  // others stay unset without failing the import.
  theme.elementOverrides.push_back(
      {CockpitElementId::dpad, CockpitElementThemeStyle{.normalImageAsset = "assets/btn.png",
                                                         .pressedImageAsset = "assets/missing.png"}});
  theme.elementOverrides.push_back(
      {CockpitElementId::home, CockpitElementThemeStyle{.normalImageAsset = "../../etc/passwd",
                                                         .pressedImageAsset = "https://cdn/p.png"}});
  const KtBytes package = KtThemeArchiveCodec::encodePackage(KtBytes{1, 2, 3}, theme, {{"btn.png", archiveBytesOf("png")}});

  auto extracted = KtThemeArchiveCodec::extractPackageToDirectory(package, base);
  ASSERT_TRUE(extracted) << extracted.error;
  const fs::path folder = base / "my_theme_";
  const CockpitThemeModel& t = *extracted.value;
  EXPECT_EQ(t.localExtractedDir, folder.string());
  EXPECT_EQ(t.background.localImagePath, (folder / "background.webp").string());
  EXPECT_EQ(t.background.type, CockpitBackgroundType::image);
  EXPECT_EQ(t.overrideFor(CockpitElementId::dpad)->resolvedNormalImagePath, (folder / "assets/btn.png").string());
  EXPECT_FALSE(t.overrideFor(CockpitElementId::dpad)->resolvedPressedImagePath);
  EXPECT_FALSE(t.overrideFor(CockpitElementId::home)->resolvedNormalImagePath);
  EXPECT_FALSE(t.overrideFor(CockpitElementId::home)->resolvedPressedImagePath);
  EXPECT_EQ(readFile(folder / "background.webp"), (KtBytes{1, 2, 3}));
  EXPECT_EQ(readFile(folder / "assets/btn.png"), archiveBytesOf("png"));
  const auto written = readFile(folder / "theme.json");
  const std::string manifestText(written.begin(), written.end());
  // Local paths exist only in the returned model. The manifest on disk must not contain them,
  // since they would be wrong once the folder is moved or packed again.
  EXPECT_EQ(manifestText.find("localImagePath"), std::string::npos);
  EXPECT_EQ(manifestText.find("resolved"), std::string::npos);
  EXPECT_EQ(manifestText.find(outer.path().string()), std::string::npos) << "no local path is written";

  auto loaded = KtThemeArchiveCodec::loadExtractedThemeFromDirectory(folder);
  ASSERT_TRUE(loaded);
  // As the file holds no local paths, equality shows that the loader works them out again from the
  // folder's content.
  EXPECT_EQ(*loaded, t);

  // The loader finds images by prefix without regard to case.
  fs::rename(folder / "background.webp", folder / "Background.WEBP");
  writeFile(folder / "PREVIEW.png", {4});
  loaded = KtThemeArchiveCodec::loadExtractedThemeFromDirectory(folder);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->background.localImagePath, (folder / "Background.WEBP").string());
  EXPECT_EQ(loaded->localPreviewImagePath, (folder / "PREVIEW.png").string());

  EXPECT_FALSE(KtThemeArchiveCodec::loadExtractedThemeFromDirectory(outer.path() / "nothing"));
  writeFile(folder / "theme.json", archiveBytesOf("{broken"));
  // An unreadable manifest gives no theme, just like the missing folder above.
  EXPECT_FALSE(KtThemeArchiveCodec::loadExtractedThemeFromDirectory(folder));
}

TEST(KtThemeArchive, FailedDecodingWritesNothing) {
  TempDir outer;
  const fs::path base = outer.path() / "themes";
  auto result = KtThemeArchiveCodec::extractPackageToDirectory(
      KtThemeArchiveCodec::buildZipArchive({{"assets/a.png", archiveBytesOf("a")}}), base);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error, KtThemeArchiveCodec::kMissingManifestError);
  // The whole archive is decoded before any file is written, so a package without a manifest
  // leaves none of its assets behind.
  EXPECT_TRUE(filesBelow(outer.path()).empty());
}

// Offset of the central directory (from the end record, which has no comment here).
std::size_t centralDirectoryOf(const KtBytes& archive) {
  // Without a comment the end record is exactly the last 22 bytes; the directory's offset is a
  // little-endian 32-bit value at its byte 16.
  const std::size_t e = archive.size() - 22;
  return archive[e + 16] | (archive[e + 17] << 8) | (archive[e + 18] << 16) | (archive[e + 19] << 24);
}

TEST(KtThemeArchive, CentralDirectoryMustRepeatTheLocalHeaders) {
  const KtBytes good = KtThemeArchiveCodec::buildZipArchive({{"theme.json", archiveBytesOf("{}")}, {"a.png", archiveBytesOf("png")}});
  ASSERT_TRUE(KtThemeArchiveCodec::decodePackage(good));
  const std::size_t first = centralDirectoryOf(good);
  const std::size_t second = first + 46 + 10;  // after the record of "theme.json"
  // `at` is the byte to flip. The offsets are those of a directory record: flags at 8, method at
  // 10, CRC at 16, compressed and uncompressed size at 20 and 24, local header offset at 42, and
  // the name at 46.
  struct Case {
    const char* what;
    std::size_t at;
  } cases[] = {
      {"another name", second + 46},         {"another CRC", second + 16},
      {"another size", second + 24},         {"another compressed size", second + 20},
      {"another method", first + 10},        {"another local header offset", second + 42},
      {"another flag", first + 8},
  };
  for (const Case& c : cases) {
    KtBytes copy = good;
    copy[c.at] ^= 0x01;
    auto decoded = KtThemeArchiveCodec::decodePackage(copy);
    ASSERT_FALSE(decoded) << c.what;
    // The local headers and data are untouched, so the entries themselves would still read well.
    // The error must name the directory, which shows that the comparison caught it and not some
    // later step.
    EXPECT_NE(decoded.error.find("central directory"), std::string::npos) << c.what << ": " << decoded.error;
  }
}

TEST(KtThemeArchive, Zip64IsNamedAsSuch) {
  TempDir dir;
  const fs::path file = dir.path() / "zip64.zip";
  // `force_zip64` makes Python write the zip64 form even for two bytes of data, so no huge file is
  // needed to reach this case.
  const char* script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    with z.open('theme.json', 'w', force_zip64=True) as f:\n"
      "        f.write(b'{}')\n";
  auto [status, out] = run({"python3", "-c", script, file.string()});
  ASSERT_EQ(status, 0) << out;
  auto decoded = KtThemeArchiveCodec::decodePackage(readFile(file));
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error.find("zip64 is not supported"), std::string::npos) << decoded.error;
}

TEST(KtThemeArchive, FolderDepthAndCountAreBounded) {
  const KtBytes manifest = archiveBytesOf(sampleTheme().toManifestJson().dump());
  std::string deep;
  // Thirty nested folders for the depth limit; the next loop makes a hundred sibling folders with
  // one file each for the count limit. The accepted case has three levels, so the exact limits are
  // not fixed here.
  for (int i = 0; i < 30; ++i) deep += "d/";
  KtArchiveEntries many{{"theme.json", manifest}};
  for (int i = 0; i < 100; ++i) many.emplace_back("assets/f" + std::to_string(i) + "/x.png", archiveBytesOf("x"));
  struct Case {
    const char* what;
    KtArchiveEntries entries;
    const char* error;  // nothing = accepted
  } cases[] = {
      {"deep folders", {{"theme.json", manifest}, {deep + "x.png", archiveBytesOf("x")}}, "nested too deeply"},
      {"many folders", many, "too many folders"},
      {"usual depth", {{"theme.json", manifest}, {"assets/a/b/c.png", archiveBytesOf("x")}}, nullptr},
  };
  for (const Case& c : cases) {
    TempDir outer;
    auto result = KtThemeArchiveCodec::extractPackageToDirectory(KtThemeArchiveCodec::buildZipArchive(c.entries),
                                                                 outer.path() / "themes");
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.what << ": " << result.error;
      continue;
    }
    ASSERT_FALSE(result) << c.what;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << c.what << ": " << result.error;
    // The refusal must come before any file is written. Each case has its own temporary folder, so
    // files from another case can't count.
    EXPECT_TRUE(filesBelow(outer.path()).empty()) << c.what;
  }
}

TEST(KtThemeArchive, StaleStagingFoldersAreSwept) {
  TempDir outer;
  const fs::path base = outer.path() / "themes";
  // Left by imports that ended before cleaning up, in the older and the current naming.
  fs::create_directories(base / ".neon_drive.import-12345" / "assets");
  writeFile(base / ".neon_drive.import-12345" / "assets" / "a.png", archiveBytesOf("a"));
  fs::create_directories(base / ".import-0badf00d");
  fs::create_directories(base / ".config");  // not ours
  ASSERT_TRUE(KtThemeArchiveCodec::extractPackageToDirectory(KtThemeArchiveCodec::encodePackage(std::nullopt, sampleTheme()), base));
  std::set<std::string> names;
  // Lists the direct children, folders included, because `filesBelow` would miss the empty staging
  // folder and `.config`. The latter must survive: a leading dot alone is not enough for a folder
  // to be swept.
  for (const auto& entry : fs::directory_iterator(base)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{".config", "neon_drive"}));
}

// One limit for theme.json, refused up front: a manifest the catalogue could not read back must
// never be reported as imported.
TEST(KtThemeArchive, OneManifestLimitRefusedUpFront) {
  Json big = sampleTheme().toManifestJson();
  big["description"] = std::string((4u << 20) + 1, 'x');
  const KtBytes bigManifest = archiveBytesOf(big.dump());
  // The same oversized manifest goes in zipped, where it deflates to very little, and bare; both
  // ways must meet the same limit.
  for (const KtBytes& package : {KtThemeArchiveCodec::buildZipArchive({{"theme.json", bigManifest}}), bigManifest}) {
    auto decoded = KtThemeArchiveCodec::decodePackage(package);
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error.find("theme.json is larger than 4 MB"), std::string::npos) << decoded.error;
  }

  // Small as read, but as written back (one tag per line) larger than the limit.
  Json manyTags = sampleTheme().toManifestJson();
  manyTags["tags"] = Json::array();
  // Read, each element takes two bytes (`1,`), about 240 kB in all. Written back as an indented
  // string it takes nine: four spaces, `"1"`, a comma and a newline. That makes 1,080,000 bytes,
  // just over the limit of 1,048,576 passed below; with fewer tags the case would no longer test
  // anything.
  for (int i = 0; i < 120000; ++i) manyTags["tags"].push_back(1);
  const KtBytes tagged = archiveBytesOf(manyTags.dump());
  ASSERT_LT(tagged.size(), 1u << 20);
  TempDir outer;
  auto result = KtThemeArchiveCodec::extractPackageToDirectory(
      KtThemeArchiveCodec::buildZipArchive({{"theme.json", tagged}}), outer.path() / "themes", {.maxManifestBytes = 1u << 20});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error.find("theme.json is larger than 1 MB"), std::string::npos) << result.error;
  EXPECT_TRUE(filesBelow(outer.path()).empty());
}

TEST(KtThemeArchive, LongestSlugsImport) {
  // 255 bytes is the usual longest file name on Linux. A folder name of that length leaves no room
  // for a staging name that adds to it, and the slug of 300 must be cut to 255 to be created at
  // all.
  for (std::size_t length : {std::size_t{236}, std::size_t{255}, std::size_t{300}}) {
    TempDir outer;
    const fs::path base = outer.path() / "themes";
    CockpitThemeModel theme = sampleTheme();
    theme.slug = std::string(length, 's');
    auto result = KtThemeArchiveCodec::extractPackageToDirectory(KtThemeArchiveCodec::encodePackage(std::nullopt, theme), base);
    ASSERT_TRUE(result) << length << ": " << result.error;
    const std::string folder = std::string(std::min<std::size_t>(length, 255), 's');
    EXPECT_EQ(filesBelow(base), (std::set<std::string>{folder + "/theme.json"})) << length;
    EXPECT_TRUE(KtThemeArchiveCodec::loadExtractedThemeFromDirectory(base / folder)) << length;
  }
}

}  // namespace
}  // namespace kestrune
