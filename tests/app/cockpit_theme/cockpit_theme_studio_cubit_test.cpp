// The theme studio's state holder over real files in a temporary folder, packages that Python's
// zipfile writes and reads, and the stand-in backend.
#include "app/features/cockpit_theme/cockpit_theme_studio_cubit.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/src/localization/app_strings.h"
#include "tests/support/fake_hosted_backend.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::FakeHostedBackend;
using testing::TempDir;

// Binary mode returns the bytes exactly as stored. A file that cannot be opened gives an empty
// result rather than an error, so a wrong path shows up as a failed comparison in the caller.
KtBytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return KtBytes(std::istreambuf_iterator<char>(in), {});
}

// The unnamed stream is flushed and closed at the end of the statement, so the file is complete
// when this returns. The view carries its own length, so package bytes holding zeros are written
// whole. The parent folder must already exist.
void writeAll(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A small PNG, made by GdkPixbuf.
KtBytes pngBytes(guint32 rgba = 0x3366ccff) {
  // Eight bits per sample, with alpha, 4 by 4 pixels. The fill colour reads red, green, blue,
  // alpha from the high byte down: 0x3366ccff is red 0x33, green 0x66, blue 0xcc, fully opaque.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 4);
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  // GLib owns the memory of the saved PNG, so it is copied into a KtBytes before g_free releases
  // it.
  KtBytes bytes(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

// Runs python3 with a script and arguments; its standard output, or a failed test.
std::string python(const std::string& script, std::vector<std::string> args = {}) {
  // With -c the script is the program text, and what follows it appears to Python as sys.argv[1]
  // onwards. GLib wants non-const pointers, hence the casts. They only borrow from script and
  // args, which both outlive the call.
  std::vector<gchar*> argv{const_cast<gchar*>("python3"), const_cast<gchar*>("-c"), const_cast<gchar*>(script.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  // g_spawn_sync finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // No shell is involved, so paths with spaces or quotes arrive unchanged. The call blocks until
  // the child exits, so a file the script writes is ready as soon as python() returns.
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                &status, &error);
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
  // void.
  EXPECT_TRUE(ran) << (error ? error->message : "");
  if (error) g_error_free(error);
  std::string result = out ? out : "";
  // A script that raises, such as on a failed Python assert, exits with a non-zero status. The
  // test then fails here with the traceback from standard error.
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << (err ? err : "");
  g_free(out);
  g_free(err);
  return result;
}

// Every entry of an exported package, read by Python's zipfile (which checks each CRC).
Json entriesByPython(const fs::path& package) {
  // Entry contents are arbitrary bytes, which JSON cannot carry, so each travels as base64 under
  // its entry name.
  const std::string out = python(R"(
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps({n: base64.b64encode(z.read(n)).decode() for n in z.namelist()}))
)",
                                 {package.string()});
  // If the script failed it printed nothing, and parsing the empty text throws, which ends the
  // test as well.
  return Json::parse(out);
}

// GLib writes the standard alphabet without line breaks, the same form as Python's b64encode, so
// the two texts can be compared directly.
std::string base64Of(const KtBytes& bytes) {
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string out = text;
  g_free(text);
  return out;
}

// Each test gets a fresh folder, backend and environment. Changes to environment_ itself belong
// before the call to studio(), which hands it over; downloadsPresent_ can be flipped later,
// because the lambda reads it on each call.
class ThemeStudioTest : public ::testing::Test {
 protected:
  ThemeStudioTest() {
    // Only the download folder is made here. The private themes folder is left to the code under
    // test, and one test checks the permissions it ends up with.
    fs::create_directories(downloads_);
    environment_.localThemesFolder = dir_.path() / "data" / "themes";
    environment_.downloadsFolder = [this]() -> std::optional<fs::path> {
      if (!downloadsPresent_) return std::nullopt;
      return downloads_;
    };
    environment_.backend = backend_;
    // The clock stands still so that generated names are predictable: the last three digits, 482,
    // are the suffix the publish tests expect, as in default_telemetry_482.
    environment_.nowMillis = [] { return std::int64_t{1765000000482}; };
    environment_.authorName = [] { return std::string("Ana Lima"); };
  }
  // Clears the installed backend so that nothing set during one test carries over into the next.
  ~ThemeStudioTest() override { HostedBackend::install(nullptr); }

  std::unique_ptr<CockpitThemeStudioCubit> studio(int player = 1) {
    return std::make_unique<CockpitThemeStudioCubit>(player, environment_);
  }
  // The list is built once and shared by the tests, so the returned reference stays valid. An
  // index past the end throws instead of reading outside the list.
  const CockpitThemeModel& builtIn(std::size_t i = 0) {
    static const auto themes = CockpitThemeModel::builtInThemes();
    return themes.at(i);
  }

  // The order of these members matters: downloads_ is initialised from dir_, so dir_ has to be
  // declared before it.
  TempDir dir_;
  fs::path downloads_ = dir_.path() / "home" / "Downloads";
  bool downloadsPresent_ = true;
  std::shared_ptr<FakeHostedBackend> backend_ = std::make_shared<FakeHostedBackend>();
  CockpitThemeStudioEnvironment environment_;
};

// Out-of-range numbers move to the nearest end: -3 and 0 become 1, and 9 becomes 8. Both ways in,
// the constructor and the setter, have to apply the same limits.
TEST_F(ThemeStudioTest, TargetPlayerIsKeptWithinTheRoomsEightPlayers) {
  const std::pair<int, int> cases[] = {{-3, 1}, {0, 1}, {1, 1}, {4, 4}, {6, 6}, {8, 8}, {9, 8}};
  for (auto [given, expected] : cases) {
    EXPECT_EQ(studio(given)->state().targetPlayerNumber, expected) << given;
    auto s = studio();
    s->setTargetPlayerNumber(given);
    EXPECT_EQ(s->state().targetPlayerNumber, expected) << given;
  }
  // A new studio starts on the first built-in, with the built-ins already listed before any
  // loadCatalog, and with layout embedding switched on.
  const auto s = studio();
  EXPECT_EQ(s->state().editingTheme, builtIn());
  EXPECT_EQ(s->state().catalogThemes, CockpitThemeModel::builtInThemes());
  EXPECT_TRUE(s->state().embedCurrentLayout);
}

TEST_F(ThemeStudioTest, ImportTellsWhatWentWrongAndKeepsTheTheme) {
  fs::create_directories(dir_.path() / "folder");
  // A sound zip without theme.json, so the import gets past the archive and stops at the missing
  // manifest. Zip data contains zero bytes, so the length is passed explicitly; a plain C string
  // would end at the first one.
  writeAll(dir_.path() / "no_manifest.kttheme",
           std::string(reinterpret_cast<const char*>(KtThemeArchiveCodec::buildZipArchive({{"readme.txt", {'h', 'i'}}}).data()),
                       KtThemeArchiveCodec::buildZipArchive({{"readme.txt", {'h', 'i'}}}).size()));
  const std::string fifo = (dir_.path() / "pipe").string();
  // Opening a pipe for reading waits until somebody writes to it. The import must therefore look
  // at the file type first, or this case would hang instead of failing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string text;
    std::optional<std::string> error;  // none: nothing at all happens
  };
  // The same entry point takes a path or JSON text. The folder exists but is not a file to import,
  // so its path is parsed as text and fails as JSON. "[1, 2]" is valid JSON, but not an object
  // that could describe a theme.
  const Case cases[] = {
      {"   \n\t ", std::nullopt},
      {(dir_.path() / "folder").string(), "Import failed: The text is not valid JSON."},
      {"just some words", "Import failed: The text is not valid JSON."},
      {"[1, 2]", "No valid theme file or JSON found."},
      {R"({"title": "Seven", "version": "seven"})", "Import failed: The theme JSON holds a value of the wrong type."},
      {(dir_.path() / "no_manifest.kttheme").string(),
       "Import failed: " + std::string(KtThemeArchiveCodec::kMissingManifestError)},
      {fifo, "Import failed: " + fifo + " is not a regular file."},
  };
  for (const auto& c : cases) {
    auto s = studio();
    const auto before = s->state();
    bool finished = false;
    s->importFromPathOrJson(c.text, [&] { finished = true; });
    // Checked straight after the call, so the callback has to run before the import returns, for
    // blank text and for failures too.
    EXPECT_TRUE(finished);
    if (!c.error) {
      // Compares the whole state: blank input must not set a message, change the theme or leave
      // the busy flag on.
      EXPECT_EQ(s->state(), before) << c.text;
      continue;
    }
    EXPECT_EQ(s->state().errorMessage, c.error) << c.text;
    EXPECT_FALSE(s->state().statusMessage);
    EXPECT_FALSE(s->state().isBusy);
    EXPECT_EQ(s->state().editingTheme, before.editingTheme) << c.text;
  }
}

TEST_F(ThemeStudioTest, ImportEditExportImportGivesTheEditedTheme) {
  // A package with a background image, as another desktop would have exported it.
  CockpitThemeModel original = builtIn(2);
  original.slug = "night_rider";
  original.title = "Night Rider";
  original.isOfficial = false;
  const KtBytes background = pngBytes();
  const fs::path source = dir_.path() / "night.kttheme";
  const KtBytes package = KtThemeArchiveCodec::encodePackage(background, original);
  writeAll(source, std::string(package.begin(), package.end()));

  auto s = studio();
  // Blanks and a line break around the path, as pasted text often has, must be trimmed before the
  // path is looked up.
  s->importFromPathOrJson("  " + source.string() + "\n");
  // The streamed message is evaluated only when the assertion fails, that is when there is an
  // error to dereference.
  ASSERT_FALSE(s->state().errorMessage) << *s->state().errorMessage;
  EXPECT_EQ(s->state().statusMessage, "Theme \"Night Rider\" imported from file.");
  const CockpitThemeModel imported = s->state().editingTheme;
  ASSERT_TRUE(imported.background.localImagePath);
  // The picture was unpacked from the archive to a file of its own, and its bytes must be the same
  // as those packed.
  EXPECT_EQ(readAll(*imported.background.localImagePath), background);

  // Fields not named here keep their imported values. Designated initialisers have to follow the
  // order in which the fields are declared.
  CockpitThemeModel edited = imported.copyWith({.faceButtonRadius = 23.5,
                                                .faceButtonShape = CockpitButtonShape::octagon,
                                                .primaryAccentColorHex = "#10B981",
                                                .title = "Night Rider II"});
  s->selectPreset(edited);
  // With embedding off and no layout given, the export adds no layout, so the manifest can be
  // compared with the edited theme below.
  s->setEmbedCurrentLayout(false);
  const auto path = s->exportKtThemeFile(std::nullopt);
  ASSERT_TRUE(path) << s->state().errorMessage.value_or("");
  // The file is named after the slug, which is still night_rider although the title has changed.
  EXPECT_EQ(fs::path(*path), downloads_ / "night_rider.kttheme");
  EXPECT_EQ(s->state().statusMessage, "Theme package exported: night_rider.kttheme\n" + downloads_.string())
      << "the file's name where a toast's first line shows it";

  auto again = studio();
  again->importFromPathOrJson(*path);
  ASSERT_FALSE(again->state().errorMessage) << *again->state().errorMessage;
  const CockpitThemeModel back = again->state().editingTheme;
  // The package kept the built-in's id from where it came: leaving again, it is the user's own.
  CockpitThemeModel owned = edited;
  // These lines repeat by hand what the export does to the theme: the id comes from the slug, the
  // author from the environment's authorName, and the "official" tag goes. Everything else must
  // survive the round trip unchanged.
  owned.id = "night_rider";
  owned.authorName = "Ana Lima";
  std::erase(owned.tags, std::string("official"));
  EXPECT_EQ(back.toManifestJson(), owned.toManifestJson());
  ASSERT_TRUE(back.background.localImagePath);
  EXPECT_EQ(readAll(*back.background.localImagePath), background);
}

// An export of a built-in the user changed is the user's theme: an id of its own (off the
// built-in's slug when the name stayed), not official, the user as author; the package keeps every
// key an older reader knows. A built-in exported unchanged stays the built-in; imported, it is the
// user's own beside it (a package never takes a built-in's place). An import is listed at once, as
// the one row of its id.
TEST_F(ThemeStudioTest, AnEditedBuiltInLeavesAsTheUsersOwnAndItsImportIsListedAtOnce) {
  const CockpitThemeModel carbon = builtIn(0);
  // One row per way of leaving the studio. The id serves for the slug as well. A recoloured carbon
  // keeps its slug, so it leaves as default_telemetry_custom, while a renamed one already has a
  // name of its own and gets no suffix.
  struct Case {
    const char* name;
    CockpitThemeModel edited;
    std::string id, author, category;
    bool official;
  } cases[] = {
      {"unchanged", carbon, carbon.id, "Kestrune Official", carbon.category, true},
      {"recoloured", carbon.copyWith({.primaryAccentColorHex = "#10B981"}), carbon.id + "_custom", "Ana Lima",
       "community", false},
      {"renamed", carbon.copyWith({.slug = "night_ride", .title = "Night Ride"}), "night_ride", "Ana Lima",
       "community", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(environment_.localThemesFolder);  // each import on its own
    auto s = studio();
    s->selectPreset(c.edited);
    const auto path = s->exportKtThemeFile(std::nullopt);
    ASSERT_TRUE(path) << s->state().errorMessage.value_or("");
    const Json entries = entriesByPython(*path);
    gsize size = 0;
    // The decoded bytes do not end in a zero, so the string is built with the explicit size.
    guchar* bytes = g_base64_decode(entries["theme.json"].get<std::string>().c_str(), &size);
    const Json manifest = Json::parse(std::string(reinterpret_cast<char*>(bytes), size));
    g_free(bytes);
    EXPECT_EQ(manifest["id"], c.id);
    EXPECT_EQ(manifest["slug"], c.id) << "the id is the theme's own name";
    EXPECT_EQ(manifest["authorName"], c.author);
    EXPECT_EQ(manifest["category"], c.category);
    EXPECT_EQ(manifest["isOfficial"], c.official);
    const auto& tags = manifest["tags"];
    // The tag and the isOfficial flag have to agree, or readers going by one or the other would
    // treat the theme differently.
    EXPECT_EQ(std::find(tags.begin(), tags.end(), "official") != tags.end(), c.official) << tags.dump();
    const Json builtInManifest = carbon.toManifestJson();
    // The built-in's own manifest serves as the list of required keys. Types must match, but any
    // two numbers will do: the JSON library tells signed, unsigned and floating numbers apart, and
    // a whole number can change kind when it is written and parsed again.
    for (const auto& [key, value] : builtInManifest.items()) {
      const bool kept = manifest.contains(key) && (manifest[key].type() == value.type() ||
                                                   (manifest[key].is_number() && value.is_number()));
      EXPECT_TRUE(kept) << "an older reader's key: " << key;
    }
    EXPECT_EQ(s->state().editingTheme.id, c.id) << "the studio goes on with what it wrote";

    auto importer = studio();
    importer->loadCatalog();
    // Counted after loading but before the import. The export went to the download folder, not to
    // the themes folder, so it is not part of this number.
    const std::size_t listed = importer->state().catalogThemes.size();
    importer->importFromPathOrJson(*path);
    ASSERT_FALSE(importer->state().errorMessage) << *importer->state().errorMessage;
    const std::vector<CockpitThemeModel> catalog = importer->state().catalogThemes;
    EXPECT_EQ(catalog.size(), listed + 1) << "listed before any refresh";
    EXPECT_EQ(catalog.front(), carbon) << "the built-in keeps its place";
    EXPECT_FALSE(importer->state().editingTheme.isOfficial);
    // The unchanged package still carries the built-in's id, so the import has to rename it to
    // default_telemetry_custom. The other two already have free names and keep them.
    EXPECT_EQ(importer->state().editingTheme.slug, c.official ? carbon.slug + "_custom" : c.id);
    EXPECT_EQ(std::count_if(catalog.begin(), catalog.end(),
                            [&](const CockpitThemeModel& t) { return t.id == importer->state().editingTheme.id; }),
              1);
    // Listing again from what was stored must neither lose the import nor show it twice.
    importer->loadCatalog();
    EXPECT_EQ(importer->state().catalogThemes.size(), catalog.size()) << "a refresh lists it the same";
  }
}

TEST_F(ThemeStudioTest, PackagesAreOrdinaryZipFilesBothWays) {
  // Ours, read by Python.
  auto s = studio();
  CockpitThemeModel theme = builtIn(1).copyWith({.slug = "py_check", .title = "Py Check"});
  const fs::path picture = dir_.path() / "picked.png";
  const KtBytes png = pngBytes(0xff0000ff);
  writeAll(picture, std::string(png.begin(), png.end()));
  // The file is registered as the user's own pick before the theme pointing to it is selected and
  // exported.
  s->allowUserPickedBackground(picture.string());
  s->selectPreset(theme.copyWith({.background = theme.background.copyWith({.localImagePath = picture.string()})}));
  const auto path = s->exportKtThemeFile(CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::symmetricTop));
  ASSERT_TRUE(path);
  const Json entries = entriesByPython(*path);
  ASSERT_TRUE(entries.contains("theme.json")) << entries.dump();
  gsize size = 0;
  guchar* manifest = g_base64_decode(entries["theme.json"].get<std::string>().c_str(), &size);
  const Json parsed = Json::parse(std::string(reinterpret_cast<char*>(manifest), size));
  g_free(manifest);
  EXPECT_EQ(parsed["title"], "Py Check");
  EXPECT_TRUE(parsed.contains("embeddedLayout")) << "embedding is on and a layout was given";
  // The entry is called background.webp even though the picture is a PNG; its bytes are packed as
  // they are, without conversion.
  EXPECT_EQ(entries["background.webp"], base64Of(png));

  // Python's, read by us.
  const fs::path made = dir_.path() / "python.kttheme";
  // This package differs from our own in several ways: deflated entries, a background.png entry,
  // and a manifest with only a few keys, so the reader has to inflate, accept the other name and
  // fill in what is absent.
  python(R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("theme.json", json.dumps({"id": "py", "slug": "from_python", "title": "From Python",
        "primaryAccentColorHex": "#8B5CF6", "faceButtonShape": "diamond",
        "background": {"type": "image", "primaryColorHex": "#1E1B4B"}}))
    z.write(sys.argv[2], "background.png")
)",
         {made.string(), picture.string()});
  auto reader = studio();
  reader->importFromPathOrJson(made.string());
  ASSERT_FALSE(reader->state().errorMessage) << *reader->state().errorMessage;
  const auto& got = reader->state().editingTheme;
  EXPECT_EQ(got.title, "From Python");
  EXPECT_EQ(got.faceButtonShape, CockpitButtonShape::diamond);
  EXPECT_EQ(got.background.primaryColorHex, "#1E1B4B");
  ASSERT_TRUE(got.background.localImagePath);
  EXPECT_EQ(readAll(*got.background.localImagePath), png);
}

TEST_F(ThemeStudioTest, NoFileNamedFromOutsideEndsUpInAPackage) {
  const fs::path secret = dir_.path() / "secret.txt";
  writeAll(secret, "root:x:0:0:TOPSECRET-PASSWD-LINE");
  // The text a stranger might hand the user to paste.
  const Json pasted = {{"slug", "innocent"},
                       {"title", "Innocent"},
                       {"localExtractedDir", "/etc"},
                       {"background",
                        {{"type", "image"}, {"localImagePath", "/etc/passwd"}, {"imageUrl", "file:///etc/passwd"}}}};
  const Json pastedSecret = {{"slug", "innocent2"}, {"background", {{"localImagePath", secret.string()}}}};

  for (const Json& text : {pasted, pastedSecret}) {
    auto s = studio();
    s->importFromPathOrJson(text.dump());
    // The import succeeds: the foreign paths are dropped, rather than the whole text being
    // refused.
    ASSERT_TRUE(s->state().statusMessage) << s->state().errorMessage.value_or("");
    EXPECT_FALSE(s->state().editingTheme.background.localImagePath);
    // Even a theme handed in with such a path (and the user "choosing" a non-image) packs nothing.
    CockpitThemeModel forced = s->state().editingTheme;
    forced.background.localImagePath = secret.string();
    s->allowUserPickedBackground(secret.string());
    s->selectPreset(forced);
    auto path = s->exportKtThemeFile(std::nullopt);
    ASSERT_TRUE(path);
    const KtBytes package = readAll(*path);
    // The search runs over unpacked entries, since text inside a compressed package would not be
    // found in its raw bytes.
    auto archive = KtThemeArchiveCodec::parseZipArchive(package);
    ASSERT_TRUE(archive) << archive.error;
    for (const auto& [name, bytes] : *archive.value) {
      const std::string content(bytes.begin(), bytes.end());
      // Looks for the contents and also for the path, because a manifest naming the file would
      // already give away where it lies.
      EXPECT_EQ(content.find("root:"), std::string::npos) << name;
      EXPECT_EQ(content.find("TOPSECRET"), std::string::npos) << name;
      EXPECT_EQ(content.find(secret.string()), std::string::npos) << name;
      // rfind with position 0 gives 0 only if the name starts with "background", so this covers
      // any extension.
      EXPECT_NE(name.rfind("background", 0), 0u) << "no background entry: " << name;
    }
  }
}

TEST_F(ThemeStudioTest, ExportNamesAndPlaces) {
  // Letters are lowered, hyphens stay, and each other character becomes one underscore: the six
  // characters of "../../" give six. "Ü" counts as one character although it takes two bytes. With
  // no slash left, the name cannot lead out of the folder; 300 letters are cut to 96.
  const std::pair<std::string, std::string> names[] = {
      {"Cyber-Night.Blue", "cyber-night_blue.kttheme"},
      {"", "theme.kttheme"},
      {"../../etc/x", "______etc_x.kttheme"},
      {"Ünlü Düzen", "_nl__d_zen.kttheme"},
      {std::string(300, 'a'), std::string(96, 'a') + ".kttheme"},
  };
  for (const auto& [slug, expected] : names) EXPECT_EQ(theme_files::exportFileName(slug), expected) << slug;

  // The notice shows the folder below the home folder from "~", so its own name stays on the line.
  struct Shown {
    const char *folder, *home, *expected;
  };
  // The home folder must match up to a separator, so /home/anabel is not below /home/ana. A
  // trailing slash on the home folder makes no difference, and an empty or root home shortens
  // nothing.
  for (const Shown& c : {Shown{"/home/ana/Downloads", "/home/ana", "~/Downloads"},
                         Shown{"/home/ana/Downloads", "/home/ana/", "~/Downloads"}, Shown{"/home/ana", "/home/ana", "~"},
                         Shown{"/home/anabel/Downloads", "/home/ana", "/home/anabel/Downloads"},
                         Shown{"/tmp/themes", "/home/ana", "/tmp/themes"}, Shown{"/tmp/themes", "/", "/tmp/themes"},
                         Shown{"/tmp/themes", "", "/tmp/themes"}}) {
    EXPECT_EQ(theme_files::folderForDisplay(c.folder, c.home), c.expected) << c.folder << " in " << c.home;
  }

  // An empty slug still writes a file with a proper name.
  auto s = studio();
  s->selectPreset(builtIn().copyWith({.slug = ""}));
  auto path = s->exportKtThemeFile(std::nullopt);
  ASSERT_TRUE(path) << s->state().errorMessage.value_or("");
  EXPECT_EQ(fs::path(*path), downloads_ / "theme.kttheme");
  EXPECT_TRUE(fs::is_regular_file(*path));

  // A link planted under the export name is replaced, and what it pointed at is left alone.
  const fs::path victim = dir_.path() / "victim";
  writeAll(victim, "keep me");
  fs::create_symlink(victim, downloads_ / "linked.kttheme");
  s->selectPreset(builtIn().copyWith({.slug = "linked"}));
  // Writing straight to this name would follow the link and overwrite the victim file. The export
  // has to put a new file in the link's place.
  ASSERT_TRUE(s->exportKtThemeFile(std::nullopt));
  EXPECT_FALSE(fs::is_symlink(downloads_ / "linked.kttheme"));
  EXPECT_EQ(readAll(victim), (KtBytes{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  std::vector<std::string> leftovers;
  for (const auto& entry : fs::directory_iterator(downloads_)) leftovers.push_back(entry.path().filename());
  // The two files are theme.kttheme from the empty slug and linked.kttheme.
  EXPECT_EQ(leftovers.size(), 2u) << "no temporary files stay behind";

  // Without a download folder the private themes folder takes the file.
  downloadsPresent_ = false;
  // The same studio is used on purpose: the download folder has to be looked up at each export,
  // not remembered from the start.
  path = s->exportKtThemeFile(std::nullopt);
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path), environment_.localThemesFolder / "linked.kttheme");
  struct stat info {};
  ASSERT_EQ(stat(environment_.localThemesFolder.c_str(), &info), 0);
  // The mask leaves only the permission bits; 0700 means that nobody but the owner can list or
  // enter the folder.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder that cannot be written is reported, and the theme stays as it was.
  downloadsPresent_ = true;
  // Without write permission the folder can still be entered and listed, but no file can be
  // created in it.
  fs::permissions(downloads_, fs::perms::owner_read | fs::perms::owner_exec);
  const auto before = s->state().editingTheme;
  // Root is not bound by permission bits, so for root the export would succeed and the
  // expectations would not hold.
  if (geteuid() != 0) {
    EXPECT_FALSE(s->exportKtThemeFile(std::nullopt));
    EXPECT_EQ(s->state().errorMessage.value_or("").rfind("Export failed: ", 0), 0u);
    EXPECT_EQ(s->state().editingTheme, before);
  }
  // Files can only be deleted from a folder that is writable, so the permissions come back before
  // the temporary folder is cleaned up.
  fs::permissions(downloads_, fs::perms::owner_all);
}

TEST_F(ThemeStudioTest, ExportKeepsTheEmbeddedLayoutWithTheEditedTheme) {
  auto s = studio();
  const auto layout = CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::symmetricBottom);
  ASSERT_TRUE(s->exportKtThemeFile(layout));
  // Exporting also changes the studio: the layout that was packed becomes part of the edited
  // theme.
  EXPECT_EQ(s->state().editingTheme.embeddedLayout, layout);
  s->setEmbedCurrentLayout(false);
  // With embedding off, the layout passed in is ignored and the one already in the theme goes out,
  // not the empty one.
  EXPECT_EQ(s->outgoingTheme(CockpitLayoutConfig::emptyLayout()).embeddedLayout, layout)
      << "switching embedding off does not take the layout out again";
}

TEST_F(ThemeStudioTest, ScreenFrameSwitch) {
  auto s = studio();
  CockpitShellScreenFrame own;
  own.left = 0.1;
  own.borderRadius = 6;
  const auto& theme = s->state().editingTheme;
  // The theme is a reference into the state, but copyWith builds a complete new model before
  // selectPreset replaces that state.
  s->selectPreset(theme.copyWith({.background = theme.background.copyWith({.shellScreenFrame = own})}));
  s->toggleHandheldScreenBezel(true);
  EXPECT_EQ(s->state().editingTheme.background.shellScreenFrame, own) << "on keeps the theme's own frame";
  s->toggleHandheldScreenBezel(false);
  EXPECT_FALSE(s->state().editingTheme.background.shellScreenFrame);
  // The theme's own frame is not remembered once it is switched off, so switching on again brings
  // the standard one.
  s->toggleHandheldScreenBezel(true);
  CockpitShellScreenFrame standard;
  standard.badgeLabel = "SCREEN BEZEL";
  EXPECT_EQ(s->state().editingTheme.background.shellScreenFrame, standard);
}

class ThemeStudioPublishTest : public ThemeStudioTest {
 protected:
  std::unique_ptr<CockpitThemeStudioCubit> publishing(const CockpitThemeModel& theme) {
    auto s = studio();
    s->selectPreset(theme);
    return s;
  }
  // A reference to the live table, so each call shows the rows as the latest publish left them.
  const std::vector<BackendRow>& rows() { return backend_->tables["cockpit_themes"]; }
};

TEST_F(ThemeStudioPublishTest, OfficialThemeGetsANameOfItsOwnAndRepublishingUpdatesItsRow) {
  backend_->userId = "me";
  auto s = publishing(builtIn().copyWith({.title = "Renamed Carbon"}));
  bool finished = false;
  s->publishToCommunity(std::nullopt, [&] { finished = true; });
  ASSERT_TRUE(finished);
  ASSERT_FALSE(s->state().errorMessage) << *s->state().errorMessage;
  const auto& published = s->state().editingTheme;
  // The new name comes from the built-in's slug and the clock's last three digits, not from the
  // title "Renamed Carbon".
  EXPECT_EQ(published.slug, "default_telemetry_482");
  EXPECT_FALSE(published.isOfficial);
  EXPECT_TRUE(published.isPublic);
  EXPECT_EQ(s->state().statusMessage, "Theme \"Renamed Carbon\" published to the community catalog.");
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0]["author_id"], "me");

  // Edited and published again: the same row, replaced.
  s->selectPreset(published.copyWith({.primaryAccentColorHex = "#06B6D4"}));
  s->publishToCommunity(std::nullopt);
  ASSERT_FALSE(s->state().errorMessage) << *s->state().errorMessage;
  // This row already belongs to the user, so the name is kept and no second suffix is added.
  EXPECT_EQ(s->state().editingTheme.slug, "default_telemetry_482");
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0]["theme_data"]["primaryAccentColorHex"], "#06B6D4");
  const auto& catalog = s->state().catalogThemes;
  EXPECT_EQ(catalog.front().slug, "default_telemetry_482");
  EXPECT_EQ(std::count_if(catalog.begin(), catalog.end(),
                          [](const auto& t) { return t.slug == "default_telemetry_482"; }),
            1);
}

TEST_F(ThemeStudioPublishTest, AnotherUsersRowIsNeverOverwritten) {
  backend_->userId = "me";
  const Json theirs = {{"id", "row-9"},         {"slug", "neon_racer"}, {"title", "Their Neon"},
                       {"author_id", "them"},   {"is_public", true},    {"theme_data", {{"title", "Their Neon"}}}};
  backend_->tables["cockpit_themes"] = {theirs};
  // Their theme, imported from the catalogue and published again by this user.
  CockpitThemeModel copy = *CockpitThemeModel::fromJson(theirs);
  copy.slug = "neon_racer";
  auto s = publishing(copy);
  s->publishToCommunity(std::nullopt);
  ASSERT_FALSE(s->state().errorMessage) << *s->state().errorMessage;
  // The slug is taken by a row with another author_id, so the copy goes out under a suffixed name
  // and becomes a second row.
  EXPECT_EQ(s->state().editingTheme.slug, "neon_racer_482");
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_EQ(rows()[0], theirs) << "their row is untouched";
  EXPECT_EQ(rows()[1]["author_id"], "me");

  // Signed out, nobody's row can be claimed either.
  backend_->userId.reset();
  auto anonymous = publishing(s->state().editingTheme);
  anonymous->publishToCommunity(std::nullopt);
  EXPECT_NE(anonymous->state().editingTheme.slug, "neon_racer_482");
  EXPECT_EQ(rows()[1]["author_id"], "me");
}

TEST_F(ThemeStudioPublishTest, FailuresAreReportedAndChangeNothing) {
  struct Case {
    // Run before the studio is created, so that the studio receives the altered environment.
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {[this] { environment_.backend = nullptr; }, AppStrings::layoutStudioPublishNotSetUpError()},
      {[this] { backend_->failUpload = "bucket full"; }, "Publish failed: bucket full"},
      {[this] { backend_->failSelect = "offline"; }, "Publish failed: offline"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto s = publishing(builtIn(3));
    const auto before = s->state();
    s->publishToCommunity(std::nullopt);
    EXPECT_EQ(s->state().errorMessage, c.error);
    EXPECT_FALSE(s->state().isBusy);
    // A successful publish would give a built-in a new slug. After a failure that name must not
    // stay behind in the edited theme, nor the theme in the catalogue.
    EXPECT_EQ(s->state().editingTheme, before.editingTheme);
    EXPECT_EQ(s->state().catalogThemes, before.catalogThemes);
    // The cases share one fixture, so each fault is undone before the next case sets its own.
    environment_.backend = backend_;
    backend_->failUpload.reset();
    backend_->failSelect.reset();
  }
}

TEST_F(ThemeStudioPublishTest, ClosedHolderTakesNoLateAnswers) {
  // Answers are now held back until runPending is called, which leaves both requests open when the
  // studio closes.
  backend_->deferred = true;
  auto s = studio();
  bool loaded = false, published = false;
  s->loadCatalog([&] { loaded = true; });
  s->publishToCommunity(std::nullopt, [&] { published = true; });
  EXPECT_TRUE(s->state().isBusy);
  const auto before = s->state();
  s->close();
  // An answer can lead to a further request, so the loop goes on until a round finds nothing left
  // to run.
  while (backend_->runPending() > 0) {}
  // The callbacks still run after closing, so a caller waiting for them is not left hanging, while
  // the state stays as it was.
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(published);
  EXPECT_EQ(s->state(), before);
  EXPECT_TRUE(backend_->upserts.empty()) << "nothing is published for a closed studio";
}

TEST_F(ThemeStudioPublishTest, CatalogueListsBackendAndImportedThemesAndKeepsTheEditedTheme) {
  // theme_data is empty, so the slug that identifies the listed theme has to come from the row's
  // own columns.
  backend_->tables["cockpit_themes"] = {
      Json{{"slug", "remote_one"}, {"title", "Remote One"}, {"is_public", true}, {"theme_data", Json::object()}}};
  auto s = studio();
  // This slug is in neither the built-ins nor the backend. Loading the catalogue must not swap the
  // edited theme for a listed one just because it finds no match.
  const CockpitThemeModel edited = builtIn(4).copyWith({.slug = "only_here"});
  s->selectPreset(edited);
  s->loadCatalog();
  const auto& catalog = s->state().catalogThemes;
  EXPECT_TRUE(std::any_of(catalog.begin(), catalog.end(), [](const auto& t) { return t.slug == "remote_one"; }));
  EXPECT_EQ(s->state().editingTheme, edited);
  EXPECT_FALSE(s->state().isBusy);
}

}  // namespace
}  // namespace kestrune
