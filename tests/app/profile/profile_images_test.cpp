// Fitting picked images into their boxes, upload names and types, and resolving a card choice.
#include <gdkmm/pixbuf.h>
#include <gdkmm/pixbufloader.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/profile/profile_image_shrink.h"
#include "app/features/profile/profile_section_presenter.h"
#include "core/src/profile/profile_images.h"
#include "tests/app/profile/encoded_image.h"
#include "tests/support/test_pictures.h"

namespace kestrune {
namespace {

using profile_test::encodedImage;


// A valid 1 x 1 GIF padded with comment blocks to exactly `total` bytes.
std::vector<std::uint8_t> gifOfSize(std::size_t total) {
  // The lengths are given explicitly because both pieces contain zero bytes; built from the bare
  // literals, the strings would end at the first one.
  const std::string head("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);
  const std::string tail("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 16);
  std::string gif = head + "\x21\xfe";
  // Takes off the 21 bytes already written, the closing zero byte and the 16-byte tail, so room =
  // total - 38. `total` must not be smaller than 38, or the unsigned subtraction wraps to a huge
  // number.
  std::size_t room = total - gif.size() - 1 - tail.size();  // the sub-blocks, each a length byte and its data
  while (room > 0) {
    std::size_t block = std::min<std::size_t>(255, room - 1);
    // A single byte left over could only be a length byte of 0, which would end the comment early.
    // With room = 257 a block of 255 would leave 1, so it takes 254 and leaves 2: a length byte
    // and one byte of data.
    if (room - (block + 1) == 1) --block;  // never leave a single byte
    gif.push_back(static_cast<char>(block));
    gif.append(block, 'x');
    room -= block + 1;
  }
  // A block of length zero ends the comment, so the decoder goes on to the picture in `tail`.
  gif.push_back('\0');
  gif += tail;
  return {gif.begin(), gif.end()};
}

// Decodes with GdkPixbuf directly, so the tests check the bytes the code under test produced and
// not just the size it reports.
Glib::RefPtr<Gdk::Pixbuf> decodeBytes(const std::vector<std::uint8_t>& bytes) {
  auto loader = Gdk::PixbufLoader::create();
  // In pieces, as a file is read: GdkPixbuf's GIF loader moves what it has not taken yet to the
  // front of its buffer after every block, so a GIF of megabytes written at once cost seconds.
  constexpr std::size_t kPiece = 64 * 1024;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    loader->write(bytes.data() + at, std::min(kPiece, bytes.size() - at));
  }
  // Closing tells the loader that no more data follows and lets it finish decoding, so it comes
  // before the picture is fetched.
  loader->close();
  return loader->get_pixbuf();
}

TEST(ShrinkImageBytes, FitsRefusesAndPassesGifsThrough) {
  const std::size_t limit = kGifPassThroughBytes;
  // One input and what is expected of it. For rows with `ok` false the fields after it are
  // placeholders, since the loop stops at the error check. `keepsBytes` marks inputs that must
  // come back byte for byte.
  struct Row {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string name;
    ImageBox box;
    bool ok;
    std::string extension, outName;
    int width, height;
    bool keepsBytes;
  };
  // Pictures shrink by the tighter side and keep their proportions: 1600 x 1200 is scaled by 540 /
  // 1200 = 0.45 to 720 x 540, and 3 x 1001 by 540 / 1001 to a width of 1.62, rounded to 2. A GIF
  // up to the limit keeps its bytes and name, capitals included; anything re-encoded ends in .jpg.
  // The "claiming" rows declare 60000 x 60000, or 3.6 billion pixels, and must be refused; in the
  // GIF only the frame is huge, not the canvas.
  const std::vector<Row> rows = {
      // Larger than the box both ways (a camera's 4000 × 3000 fits the same, at six times the
      // decoding under the sanitizers).
      {"photo into the banner box", encodedImage(1600, 1200, false, 0x3366CCFF, "png"), "Holiday Photo.png",
       kBackgroundImageBox, true, "jpg", "Holiday Photo.jpg", 720, 540, false},
      {"small image never enlarged", encodedImage(500, 300, false, 0x3366CCFF, "png"), "small.jpeg", kBackgroundImageBox,
       true, "jpg", "small.jpg", 500, 300, false},
      {"avatar box", encodedImage(1000, 500, false, 0x3366CCFF, "jpeg"), "me", kAvatarImageBox, true, "jpg", "me.jpg",
       256, 128, false},
      {"odd size rounds half away", encodedImage(3, 1001, false, 0x3366CCFF, "png"), "tall.png", ImageBox{960, 540}, true,
       "jpg", "tall.jpg", 2, 540, false},
      {"GIF at the limit stays a GIF", gifOfSize(limit), "party.gif", kBackgroundImageBox, true, "gif", "party.gif", 1,
       1, true},
      {"2 MiB GIF stays a GIF", gifOfSize(2 * 1024 * 1024), "party.GIF", kBackgroundImageBox, true, "gif", "party.GIF",
       1, 1, true},
      {"GIF one byte over becomes a JPEG", gifOfSize(limit + 1), "party.gif", kBackgroundImageBox, true, "jpg",
       "party.jpg", 1, 1, false},
      {"3 MiB GIF becomes a JPEG", gifOfSize(3 * 1024 * 1024), "party.gif", kBackgroundImageBox, true, "jpg",
       "party.jpg", 1, 1, false},
      {"not an image", std::vector<std::uint8_t>(5000, 0x42), "scan.bmp", kBackgroundImageBox, false, "", "", 0, 0,
       false},
      {"not an image named gif", std::vector<std::uint8_t>(300, 0x42), "fake.gif", kBackgroundImageBox, false, "", "",
       0, 0, false},
      {"empty", {}, "empty.png", kBackgroundImageBox, false, "", "", 0, 0, false},
      {"png claiming 60000 x 60000", testing::pngClaiming(60000, 60000), "bomb.png", kAvatarImageBox, false, "", "", 0,
       0, false},
      {"jpeg claiming 60000 x 60000", testing::jpegClaiming(60000, 60000), "bomb.jpg", kAvatarImageBox, false, "", "",
       0, 0, false},
      {"small gif with a 60000 x 60000 frame", testing::gifClaiming(16, 16, 60000, 60000), "bomb.gif", kAvatarImageBox,
       false, "", "", 0, 0, false},
      {"bitmap is no format we take", testing::encodedPicture("bmp", 20, 20), "scan.bmp", kAvatarImageBox, false, "",
       "", 0, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto result = shrinkImageBytes(row.bytes, row.name, row.box);
    ASSERT_EQ(static_cast<bool>(result), row.ok) << result.error;
    // A refusal must come with a message. The row ends here because there is no value to
    // dereference.
    if (!row.ok) {
      EXPECT_FALSE(result.error.empty());
      continue;
    }
    const auto& image = *result.value;
    EXPECT_EQ(image.extension, row.extension);
    EXPECT_EQ(image.fileName, row.outName);
    EXPECT_EQ(image.width, row.width);
    EXPECT_EQ(image.height, row.height);
    // Checked in both directions: a passed-through GIF must be identical, and a re-encoded picture
    // must not be the input handed back under a new name.
    EXPECT_EQ(image.bytes == row.bytes, row.keepsBytes);
    auto decoded = decodeBytes(image.bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->get_width(), row.width);
    EXPECT_EQ(decoded->get_height(), row.height);
  }
}

TEST(ShrinkImageBytes, TransparencyLandsOnTheCardColour) {
  // The input is fully transparent, so the matte is all that can show in the result: red 0x10,
  // green 0x20, blue 0x30.
  const Argb matte(0xFF102030);
  auto result = shrinkImageBytes(encodedImage(40, 40, true, 0x00000000, "png"), "clear.png", kAvatarImageBox, matte);
  ASSERT_TRUE(result);
  auto decoded = decodeBytes(result.value->bytes);
  const guint8* px = decoded->get_pixels();
  // These are the red, green and blue bytes of the top-left pixel. The tolerance of 3 allows for
  // the loss in JPEG encoding.
  EXPECT_NEAR(px[0], 0x10, 3);
  EXPECT_NEAR(px[1], 0x20, 3);
  EXPECT_NEAR(px[2], 0x30, 3);
}

TEST(ShrinkImageBytes, RefusesImagesOverThePixelLimit) {
  ImageDecodeLimits limits;
  // The limit is inclusive: 1200 x 1000 = 1,200,000 pixels is refused, while 1000 x 1000 is
  // exactly the limit and passes.
  limits.maxPixels = 1000 * 1000;
  auto big = shrinkImageBytes(encodedImage(1200, 1000, false, 0x000000FF, "png"), "big.png", kBackgroundImageBox,
                              AppColors::dark().surface, limits);
  EXPECT_FALSE(big);
  const auto fits = shrinkImageBytes(encodedImage(1000, 1000, false, 0x000000FF, "png"), "ok.png", kBackgroundImageBox,
                                    AppColors::dark().surface, limits);
  EXPECT_TRUE(fits) << fits.error;
}

TEST(ProfileImages, ExtensionsContentTypesAndUploadPaths) {
  struct Row {
    std::string extension, normalized, type;
  };
  // Spaces, capitals and a leading dot are dropped and jpeg becomes jpg. An extension outside the
  // known ones, or none at all, falls back to webp, so each upload gets a content type.
  for (const Row& row : std::vector<Row>{{" PNG ", "png", "image/png"},
                                         {"jpeg", "jpg", "image/jpeg"},
                                         {".JPG", "jpg", "image/jpeg"},
                                         {"gif", "gif", "image/gif"},
                                         {"webp", "webp", "image/webp"},
                                         {"bmp", "webp", "image/webp"},
                                         {"", "webp", "image/webp"}}) {
    SCOPED_TRACE(row.extension);
    EXPECT_EQ(normalizedUploadExtension(row.extension), row.normalized);
    EXPECT_EQ(uploadContentType(normalizedUploadExtension(row.extension)), row.type);
  }

  const std::int64_t millis = 1767225600123;  // a fixed clock reading
  // Both kinds share the form users/<id>/<millis>_<bytes>.<extension>; avatars put "avatar_" in
  // front of the time.
  EXPECT_EQ(profileUploadPath(ProfileUploadKind::background, "u-1", millis, 2048, "jpg"),
            "users/u-1/1767225600123_2048.jpg");
  EXPECT_EQ(profileUploadPath(ProfileUploadKind::avatar, "u-1", millis, 77, "gif"),
            "users/u-1/avatar_1767225600123_77.gif");
  // No shared folder: without a user (or with an id that would leave the user's folder) nothing goes up.
  for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>(""),
                                               std::optional<std::string>(".."), std::optional<std::string>("a/b")}) {
    EXPECT_EQ(profileUploadPath(ProfileUploadKind::background, id, millis, 1, "jpg"), std::nullopt) << id.value_or("<none>");
  }
  EXPECT_STREQ(uploadBucket(ProfileUploadKind::background), "profile-backgrounds");
  EXPECT_STREQ(uploadBucket(ProfileUploadKind::avatar), "profile-avatars");
}

TEST(ProfileImages, FileNamesAndSizeLabels) {
  // The extension is trimmed and lower-cased, and a name without one counts as jpg. For the base
  // name only the last dot separates, and a dot at the very start does not, so ".hidden" stays
  // whole.
  EXPECT_EQ(sourceExtensionOf(" Photo.JPEG "), "jpeg");
  EXPECT_EQ(sourceExtensionOf("noext"), "jpg");
  EXPECT_EQ(fileBaseName("a.b.png"), "a.b");
  EXPECT_EQ(fileBaseName(".hidden"), ".hidden");
  EXPECT_EQ(titleFromFileName("neon_tokyo_night.png"), "neon tokyo night");
  ProcessedProfileImage image;
  // Sizes are divided by 1024: 3481 bytes make 3.399, shown as 3.4, while 10 KB is shown without a
  // decimal and 122,900 bytes make 120.02, shown as 120.
  image.bytes.resize(3481);
  EXPECT_EQ(image.sizeKbLabel(), "3.4 KB");
  image.bytes.resize(10 * 1024);
  EXPECT_EQ(image.sizeKbLabel(), "10 KB");
  image.bytes.resize(122'900);
  EXPECT_EQ(image.sizeKbLabel(), "120 KB");
}

TEST(ProfileImages, ResolveImageUrlFirstMatchWins) {
  const std::string base = "https://b.example";
  auto list = defaultOfficialBackgrounds(base);
  ProfileBackgroundEntity custom;
  // Id and slug differ so that the rows below can show either one finding the entry. The spaces
  // around the image address must not appear in the result.
  custom.id = "row-7";
  custom.slug = "neon";
  custom.imageUrl = " https://cdn.example/neon.webp ";
  list.push_back(custom);
  const std::string nebula = base + "/storage/v1/object/public/profile-backgrounds/official/cyber_nebula.webp";
  const std::string aurora = base + "/storage/v1/object/public/profile-backgrounds/official/midnight_aurora.webp";
  struct Row {
    const char* what;
    std::optional<std::string> id, fallback;
    std::string expected;
  };
  // The rows go down the order of precedence: a web address in `fallback`, an id that is itself a
  // web address, a listed entry by slug or id, a built-in preset, and last the first preset,
  // cyber_nebula. The ftp row shows that a banner with another scheme does not stop the search but
  // lets the id decide.
  for (const Row& row : std::vector<Row>{
           {"a web banner wins over everything", "midnight_aurora", " https://my.example/b.png", "https://my.example/b.png"},
           {"a banner of another scheme is skipped", "midnight_aurora", "ftp://x/b.png", aurora},
           {"an id that is an address", " http://img.example/c.png ", std::nullopt, "http://img.example/c.png"},
           {"a listed slug", "neon", std::nullopt, "https://cdn.example/neon.webp"},
           {"a listed id", "row-7", std::nullopt, "https://cdn.example/neon.webp"},
           {"an official preset", "midnight_aurora", std::nullopt, aurora},
           {"a preset by its value name", "midnightAurora", std::nullopt, aurora},
           {"unknown", "nothing-like-it", std::nullopt, nebula},
           {"none", std::nullopt, std::nullopt, nebula},
       }) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(resolveBackgroundImageUrl(list, row.id, row.fallback, base), row.expected);
  }
  // A listed entity whose image is blank falls through to the presets.
  ProfileBackgroundEntity blank;
  blank.id = blank.slug = "solar_flare";
  // This list lacks the presets, so the expected address can only be built from the base address
  // and the built-in slug.
  std::vector<ProfileBackgroundEntity> onlyBlank{blank};
  EXPECT_EQ(resolveBackgroundImageUrl(onlyBlank, "solar_flare", std::nullopt, base),
            base + "/storage/v1/object/public/profile-backgrounds/official/solar_flare.webp");
}

TEST(ProfileImages, TileSelectionAndChoice) {
  auto official = defaultOfficialBackgrounds("https://b.example")[1];
  ProfileBackgroundEntity custom;
  custom.id = "row-7";
  custom.slug = "neon";
  custom.imageUrl = "https://cdn.example/neon.webp";
  // The second argument is the stored choice, the third the banner address. A custom tile matches
  // by its id, by its picture's address as the choice, or by the banner address.
  EXPECT_TRUE(isBackgroundSelected(official, "midnight_aurora", ""));
  EXPECT_TRUE(isBackgroundSelected(custom, "row-7", ""));
  EXPECT_TRUE(isBackgroundSelected(custom, "https://cdn.example/neon.webp", ""));
  // The banner alone selects the tile here, although the stored choice names a different
  // background. The next line changes only the banner, and the match is gone.
  EXPECT_TRUE(isBackgroundSelected(custom, "cyber_nebula", "https://cdn.example/neon.webp"));
  EXPECT_FALSE(isBackgroundSelected(custom, "cyber_nebula", "https://other.example/x.png"));
  // An official background is stored by slug and a custom one by its picture's address, a form
  // that isBackgroundSelected accepts above.
  EXPECT_EQ(backgroundChoiceFor(official), "midnight_aurora");
  EXPECT_EQ(backgroundChoiceFor(custom), "https://cdn.example/neon.webp");
}


// Any account may write a background row that says it is official. Only the program's own
// backgrounds (a built-in's slug and its picture on the backend's storage) stay official; a row
// with an official one's title or slug and a picture of its own is another account's: marked, its
// title cleaned, and never what the official slug resolves to.
TEST(ProfileImages, OnlyTheProgramsOwnBackgroundsAreOfficialWhateverARowClaims) {
  const std::string base = "https://b.example";
  const std::string nebula = base + "/storage/v1/object/public/profile-backgrounds/official/cyber_nebula.webp";
  // Each row claims to be official and to belong to someone else, so those two fields cannot tell
  // them apart; the verdict has to rest on slug and picture.
  const auto row = [](std::string id, std::string slug, std::string title, std::string image) {
    ProfileBackgroundEntity entity;
    entity.id = std::move(id);
    entity.slug = std::move(slug);
    entity.title = std::move(title);
    entity.imageUrl = std::move(image);
    entity.isOfficial = true;
    entity.ownerId = "someone-else";
    return entity;
  };
  // This picture lies in the same bucket on the same host as the official ones, only under users/
  // instead of official/. A check of the host or bucket alone would let it pass.
  const std::string lookAlikePicture = base + "/storage/v1/object/public/profile-backgrounds/users/x/nebula.jpg";
  auto kept = cleanedListedBackgrounds(
      {row("lookalike", "cyber_nebula", "Cyber\u202eNebula", lookAlikePicture),
       row("also", "nebula-2", "Cyber Nebula", base + "/storage/v1/object/public/profile-backgrounds/users/x/2.jpg"),
       row("cyber_nebula", "cyber_nebula", "Cyber Nebula", nebula)},
      base);
  // Look-alikes are kept and marked rather than dropped, so all three rows remain, in their
  // original order.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(backgroundOwner(kept[0], std::string("me")), BackgroundOwner::anotherAccount) << "a look-alike by slug";
  EXPECT_EQ(kept[0].title.find("\u202e"), std::string::npos) << "its title is cleaned like any other row's";
  EXPECT_EQ(backgroundOwner(kept[1], std::string("me")), BackgroundOwner::anotherAccount) << "a look-alike by title";
  // Official even though the row names "someone-else" as its owner: a matching slug and picture
  // outweigh the owner field.
  EXPECT_EQ(backgroundOwner(kept[2], std::string("me")), BackgroundOwner::official) << "the program's own";
  EXPECT_EQ(backgroundPictureHolder(kept, lookAlikePicture, std::string("me")), std::string())
      << "the look-alike's picture is a stranger's";
  // Listed first, the look-alike is still not what the official slug names.
  EXPECT_EQ(resolveBackgroundImageUrl(kept, "cyber_nebula", std::nullopt, base), nebula);
}

}  // namespace
}  // namespace kestrune
