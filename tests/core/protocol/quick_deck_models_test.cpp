/*
 * Covers the deck of buttons and the live state pushed with it: reading, writing, and the texts
 * shown for them. Reading takes two steps, first from bytes to a JSON object of any type, then
 * from that object to a deck, and the tests exercise each step alone and both together. Displayed
 * texts come from a catalogue that the fixture can swap in the middle of a test, which shows that
 * they are looked up at the time of use.
 */
#include "core/src/protocol/quick_deck_models.h"

#include <gtest/gtest.h>

#include "core/src/localization/string_catalogue.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;
using A = QuickDeckActionType;
using Span = QuickDeckWidgetSpan;

std::vector<std::uint8_t> deckBytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// The parse throws on malformed JSON, so a deck that is refused here was refused for its content.
std::optional<QuickDeckSnapshot> decodePush(const char* json) {
  return QuickDeckProtocolCodec::tryDecodeConfigPush(Json::parse(json));
}

// GoogleTest builds a new fixture for each test, so translations set in one test do not reach the
// next.
class QuickDeckTest : public ::testing::Test {
 protected:
  // Replaces the table as a whole: a key missing from the new JSON falls back to the built-in
  // English, even if an earlier call had set it.
  void useTranslations(const char* json) {
    texts_.catalogue().replace("de", TranslationTable(nlohmann::json::parse(json)));
  }

 private:
  ScopedStringCatalogue texts_;
};

TEST_F(QuickDeckTest, DecksWithoutButtonObjectsGetTheDefaultDeck) {
  // No list, an empty list, a list without objects and an object in place of the list all count as
  // a deck without buttons, not as an error.
  for (const char* json : {R"({"t":"deck_config_push"})", R"({"t":"deck_config_push","buttons":[]})",
                           R"({"t":"deck_config_push","buttons":[1,"x",null,[]]})",
                           R"({"t":"deck_config_push","buttons":{"a":"volumeUp"}})"}) {
    auto deck = decodePush(json);
    ASSERT_TRUE(deck) << json;
    EXPECT_EQ(deck->buttons, defaultQuickDeckButtons()) << json;
    EXPECT_EQ(deck->live, QuickDeckLiveState{}) << json;
    EXPECT_EQ(deck->roomKey, "") << json;
    EXPECT_TRUE(deck->fromPush);
  }
  // The size has to be asserted before the first element is read.
  ASSERT_EQ(defaultQuickDeckButtons().size(), 4u);
  EXPECT_EQ(defaultQuickDeckButtons()[0].action, A::mediaPlayPause);
  EXPECT_EQ(defaultQuickDeckButtons()[0].span, Span::twoByOne);
}

TEST_F(QuickDeckTest, ButtonsDecodeWithPositionsSpansAndFallbacks) {
  struct Case {
    const char* name;
    const char* buttons;
    QuickDeckButtonItem expected;
  };
  // The expected values list position, action, span, explicit badge and enabled. Without i a
  // button takes its index in the array, counting elements that were skipped: after the 5,
  // volumeUp sits at 1. Without s the action's own span applies, and any given s other than 2 in
  // these rows means one column.
  const Case cases[] = {
      {"position counts skipped elements", R"([5, {"a":"volumeUp"}])", {1, A::volumeUp, Span::oneByOne, std::nullopt, true}},
      {"wide action without span", R"([{"a":"mediaPlayPause"}])", {0, A::mediaPlayPause, Span::twoByOne, std::nullopt, true}},
      {"wide action with span 1", R"([{"a":"mediaPlayPause","s":1}])", {0, A::mediaPlayPause, Span::oneByOne, std::nullopt, true}},
      {"span 3 is one column", R"([{"a":"mediaPlayPause","s":3}])", {0, A::mediaPlayPause, Span::oneByOne, std::nullopt, true}},
      {"span 2.7 truncates to 2", R"([{"a":"volumeUp","s":2.7}])", {0, A::volumeUp, Span::twoByOne, std::nullopt, true}},
      {"unknown action name", R"([{"a":"launchRocket"}])", {0, A::takeScreenshot, Span::oneByOne, std::nullopt, true}},
      {"names match exactly", R"([{"a":"VolumeUp"}])", {0, A::takeScreenshot, Span::oneByOne, std::nullopt, true}},
      {"explicit fields", R"([{"i":7.9,"a":"quickLoadF9","s":2,"b":"","e":false}])", {7, A::quickLoadF9, Span::twoByOne, "", false}},
      {"null counts as absent", R"([{"i":null,"a":null,"b":null,"e":null}])", {0, A::takeScreenshot, Span::oneByOne, std::nullopt, true}},
  };
  for (const auto& c : cases) {
    auto deck = decodePush((std::string(R"({"t":"deck_config_push","buttons":)") + c.buttons + "}").c_str());
    ASSERT_TRUE(deck) << c.name;
    ASSERT_EQ(deck->buttons.size(), 1u) << c.name;
    EXPECT_EQ(deck->buttons[0], c.expected) << c.name;
  }
}

TEST_F(QuickDeckTest, AValueOfTheWrongTypeFailsTheWholeDeck) {
  // A present value of the wrong type refuses the deck, unlike null, which counts as absent, and
  // unlike an unknown action name, which has a fallback. The last two rows fail on the message
  // type, one wrong and one absent.
  const char* cases[] = {
      R"({"t":"deck_config_push","buttons":[{"a":5}]})",
      R"({"t":"deck_config_push","buttons":[{"i":"1"}]})",
      R"({"t":"deck_config_push","buttons":[{"s":"2"}]})",
      R"({"t":"deck_config_push","buttons":[{"b":1}]})",
      R"({"t":"deck_config_push","buttons":[{"e":"yes"}]})",
      R"({"t":"deck_config_push","k":42})",
      R"({"t":"deck_config_push","live":{"title":3}})",
      R"({"t":"deck_config_push","live":{"vol":"50"}})",
      R"({"t":"deck_config_push","live":{"gpuTemp":true}})",
      R"({"t":"layout_push"})",
      R"({"buttons":[]})",
  };
  for (const char* json : cases) EXPECT_FALSE(decodePush(json)) << json;
}

TEST_F(QuickDeckTest, LiveStateIsTrimmedAndClamped) {
  struct Case {
    const char* name;
    const char* live;
    QuickDeckLiveState expected;
  };
  QuickDeckLiveState defaults;
  // Starts from the defaults, so a row states only what its JSON changes and everything else is
  // checked to stay as it was.
  auto with = [](auto change) {
    QuickDeckLiveState s;
    change(s);
    return s;
  };
  // Numbers are cut and clamped: 55.9 gives 55, volume stays within 0 to 100, and 130 degrees
  // becomes 120. The value 1e300 fits no integer type, so it has to be bounded before it is
  // converted. A playing or muted value that is not a boolean is passed over, whereas a wrong type
  // in a title or a volume fails the deck.
  const Case cases[] = {
      {"volume above range", R"({"vol":250})", with([](auto& s) { s.vol = 100; })},
      {"volume below range", R"({"vol":-4})", with([](auto& s) { s.vol = 0; })},
      {"gpu temperature above range", R"({"gpuTemp":130})", with([](auto& s) { s.gpuTemp = 120; })},
      {"cpu fraction truncated", R"({"cpu":55.9})", with([](auto& s) { s.cpu = 55; })},
      {"huge numbers saturate", R"({"cpu":1e300})", with([](auto& s) { s.cpu = 100; })},
      {"playing as text", R"({"playing":"true","muted":1})", defaults},
      {"playing and muted", R"({"playing":true,"muted":true})", with([](auto& s) { s.playing = s.muted = true; })},
      {"texts trimmed", R"({"title":"  Song \t","artist":"\nBand ","app":" x"})",
       with([](auto& s) { s.title = "Song"; s.artist = "Band"; s.app = "x"; })},
  };
  for (const auto& c : cases) {
    auto deck = decodePush((std::string(R"({"t":"deck_config_push","live":)") + c.live + "}").c_str());
    ASSERT_TRUE(deck) << c.name;
    EXPECT_EQ(deck->live, c.expected) << c.name;
  }
  // A live value that is no object is ignored, although a wrong type inside the object would
  // refuse the deck.
  auto notObject = decodePush(R"({"t":"deck_config_push","live":[1]})");
  ASSERT_TRUE(notObject);
  EXPECT_EQ(notObject->live, defaults);
}

TEST_F(QuickDeckTest, PlaceholderTitlesDisplayAsTranslatedTexts) {
  QuickDeckLiveState live;
  // With nothing set, the built-in English texts apply.
  EXPECT_EQ(live.displayTrackTitle(), "No Media Playing");
  EXPECT_EQ(live.displayArtistName(), "Standby");
  // A catalogue without the standby text hands back the key itself.
  useTranslations(R"({"quickDeck.noMediaPlaying": "Keine Wiedergabe",
                      "quickDeck.mediaStandby": "quickDeck.mediaStandby"})");
  // An empty title and both known placeholder texts lead to the same translation, so a placeholder
  // written in one language shows up in the reader's own.
  for (const char* placeholder : {"", "No Media Playing", "Medya \u00C7alm\u0131yor"}) {
    live.title = placeholder;
    EXPECT_EQ(live.displayTrackTitle(), "Keine Wiedergabe") << placeholder;
  }
  live.artist = "Beklemede";
  // The artist is a known placeholder, but the catalogue only echoes the key for it. An echoed key
  // counts as no translation, so the English text is shown and not the key.
  EXPECT_EQ(live.displayArtistName(), "Standby");
  live.title = "Real Song";
  live.artist = "Real Band";
  EXPECT_EQ(live.displayTrackTitle(), "Real Song");
  EXPECT_EQ(live.displayArtistName(), "Real Band");
}

TEST_F(QuickDeckTest, WrittenButtonsCarryTheCurrentBadge) {
  // No explicit badge is set, so the badge written below follows the action and the current
  // language.
  QuickDeckButtonItem media{0, A::mediaPlayPause, Span::twoByOne, std::nullopt, true};
  EXPECT_EQ(media.toProtocolJson().dump(), R"({"i":0,"a":"mediaPlayPause","s":2,"b":"NOW PLAYING","e":true})");
  useTranslations(R"({"quickDeck.badgeNowPlaying": "L\u00C4UFT", "quickDeck.titleVolumeDown": "Leiser"})");
  EXPECT_EQ(media.toProtocolJson()["b"], "L\u00C4UFT");
  // Empty and absent differ: an absent badge is filled in from the action, an empty one is written
  // as it is.
  media.explicitBadge = "";
  EXPECT_EQ(media.toProtocolJson()["b"], "") << "an empty explicit badge is kept";
  EXPECT_EQ(quick_deck_action::shortcutBadge(A::volumeDown), "VOL -") << "fixed badges are not translated";
  EXPECT_EQ(quick_deck_action::title(A::volumeDown), "Leiser");
  EXPECT_EQ(quick_deck_action::shortLabel(A::volumeDown), "Vol \u2212");
}

TEST_F(QuickDeckTest, ConfigPushHasFixedKeysAndNoSequenceNumber) {
  std::vector<Json> buttons{QuickDeckButtonItem{0, A::volumeUp, Span::oneByOne, "V+", false}.toProtocolJson()};
  QuickDeckLiveState live;
  live.title = "S\u00F6ng";
  live.vol = 30;
  const auto bytes = QuickDeckProtocolCodec::encodeConfigPush(buttons, live, "secret-key");
  // The cpu of 12 and gpuTemp of 48 are the defaults of the live state, so changing those breaks
  // this text. The umlaut sits in an ordinary literal because a raw string does not process
  // escapes.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            R"({"t":"deck_config_push","k":"secret-key","buttons":[{"i":0,"a":"volumeUp","s":1,"b":"V+","e":false}],)"
            R"("live":{"title":"S)" "\u00F6" R"(ng","artist":"","album":"","app":"","playing":false,"vol":30,"muted":false,"cpu":12,"gpuTemp":48}})");
  auto object = QuickDeckProtocolCodec::tryDecodeControlDatagram(bytes);
  ASSERT_TRUE(object);
  auto deck = QuickDeckProtocolCodec::tryDecodeConfigPush(*object);
  ASSERT_TRUE(deck);
  EXPECT_EQ(deck->roomKey, "secret-key");
  // Compares the whole live state, so the values left at their defaults must also survive the way
  // there and back.
  EXPECT_EQ(deck->live, live);
  EXPECT_EQ(deck->buttons[0].explicitBadge, "V+");
}

TEST_F(QuickDeckTest, ControlDatagramsMustBeJsonObjects) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool decodes;
  };
  // The first byte must be the opening brace: a leading blank is refused although JSON allows it,
  // and a binary packet drops out the same way. The message type is not checked at this step, as
  // the last row shows; that is left to tryDecodeConfigPush.
  const Case cases[] = {
      {"empty", {}, false},
      {"only an opening brace", deckBytesOf("{"), false},
      {"array", deckBytesOf("[1,2]"), false},
      {"leading blank", deckBytesOf(" {}"), false},
      {"binary DSU packet", {'D', 'S', 'U', 'S', 0xE9, 0x03}, false},
      {"malformed UTF-8 in a text", {'{', '"', 't', '"', ':', '"', 0xC3, 0x28, '"', '}'}, false},
      {"trailing garbage", deckBytesOf(R"({"t":"x"} x)"), false},
      {"any message type", deckBytesOf(R"({"t":"whatever","n":1})"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuickDeckProtocolCodec::tryDecodeControlDatagram(c.bytes).has_value(), c.decodes) << c.name;
  }
}

TEST_F(QuickDeckTest, ActionVocabulary) {
  int wide = 0;
  for (auto action : kAllQuickDeckActions) {
    EXPECT_EQ(quick_deck_action::fromName(quick_deck_action::name(action)), action);
    const bool isWide = quick_deck_action::defaultSpan(action) == Span::twoByOne;
    wide += isWide;
    // The live widgets category holds exactly the actions that are two columns wide by default, so
    // widening an action moves it into that category too.
    EXPECT_EQ(quick_deck_action::matchesCategory(action, QuickDeckLibraryCategory::liveWidgets), isWide)
        << quick_deck_action::name(action);
    EXPECT_TRUE(quick_deck_action::matchesCategory(action, QuickDeckLibraryCategory::all));
    // Two booleans that differ mean that exactly one is true: each action belongs either to media
    // and audio or to capture and game, never to both or neither.
    EXPECT_NE(quick_deck_action::matchesCategory(action, QuickDeckLibraryCategory::mediaAudio),
              quick_deck_action::matchesCategory(action, QuickDeckLibraryCategory::captureGame));
  }
  // Has to be changed along with the vocabulary when a wide action is added or removed.
  EXPECT_EQ(wide, 4);
  EXPECT_EQ(quick_deck_action::fromName(std::nullopt), A::takeScreenshot);
  EXPECT_EQ(quick_deck_span::label(Span::twoByOne), "2\u00D71");
  EXPECT_EQ(quick_deck_category::label(QuickDeckLibraryCategory::all), "ALL");
  useTranslations(R"({"quickDeck.titleTakeScreenshot": "Screenshot"})");  // no subtitle in this language
  EXPECT_EQ(quick_deck_action::librarySubtitle(A::takeScreenshot), "Captures full-screen image");
  useTranslations(R"({"quickDeck.subTakeScreenshot": "Bildschirmfoto"})");
  EXPECT_EQ(quick_deck_action::librarySubtitle(A::takeScreenshot), "Bildschirmfoto") << "the subtitle's key";
}

}  // namespace
}  // namespace kestrune
