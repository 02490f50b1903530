/*
 * Pins the control codec in both directions, and the filter that drops repeated messages. Decoding
 * cases send a raw datagram through the codec and compare the whole message with one built field
 * by field, so a field the expectation leaves alone is also checked for its default. Encoding
 * cases compare the text byte for byte, key order included. The deduplicator tests pass the time
 * in as an argument, so each scenario depends on the order of its calls and on times that never
 * run backwards.
 */
#include "core/src/protocol/lan_control_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// Copies the whole range and does not stop at a terminator, so a NUL inside the text reaches the
// decoder. The NUL rows of the decode table depend on this.
Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }
std::string textOf(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

std::optional<LanControlMessage> decode(std::string_view text) { return LanControlProtocolCodec::tryDecode(bytesOf(text)); }

// Sets only the key and the sequence number; the other fields keep the defaults of M. An
// expectation built from it therefore states exactly what the datagram is supposed to change.
template <typename M>
M header(std::string key = "", std::optional<std::int64_t> seq = std::nullopt) {
  M m;
  m.key = std::move(key);
  m.seq = seq;
  return m;
}

// The fixed tail of the notice text that the decoder makes up when a joined message brings no msg.
// The player number goes in front of it.
const std::string kJoinedSuffix = ". Oyuncu olarak ba\u011Fland\u0131n";

TEST(LanControlDecode, TableOfMessages) {
  struct Case {
    const char* name;
    std::string datagram;
    // A callable and not a value, so that a row can build its message in several statements, and
    // does so inside the loop under that row's trace.
    std::function<std::optional<LanControlMessage>()> expected;  // nothing = rejected
  };
  auto rejected = [] { return std::optional<LanControlMessage>(); };
  const Case cases[] = {
      {"blank before the brace", R"( {"t":"join"})", rejected},
      {"not an object", R"(["join"])", rejected},
      {"broken json", R"({"t":"join")", rejected},
      {"no type", R"({"k":"abc"})", rejected},
      {"empty type", R"({"t":""})", rejected},
      {"type not text", R"({"t":5})", rejected},
      {"unknown type", R"({"t":"dance"})", rejected},
      {"bare join", R"({"t":"join"})", [] { return LanControlMessage(header<LanControlJoinMessage>()); }},
      {"join with a numeric key", R"({"t":"join","k":5})", rejected},
      {"join with a null key and empty name", R"({"t":"join","k":null,"n":"","seq":3.9})",
       [] {
         // The sequence number 3.9 is cut to 3. A null key counts as absent, whereas the numeric
         // key in the row above rejects the join. The empty name is kept as a set but empty text.
         auto m = header<LanControlJoinMessage>("", 3);
         m.playerName = "";
         return LanControlMessage(m);
       }},
      {"join fields and battery clamp", R"({"t":"join","k":"abc","seq":"4","id":"DSU-0A","n":"Nova","m":"Pixel 8","av":"","bg":"solar_flare","bat":250})",
       [] {
         // The sequence number arrives as the text "4", which is not converted: the message
         // decodes without one. The empty av leaves no trace in the expectation either.
         auto m = header<LanControlJoinMessage>("abc");
         m.deviceId = "DSU-0A";
         m.playerName = "Nova";
         m.deviceModelName = "Pixel 8";
         m.cardBackgroundId = "solar_flare";
         // A charge of 250 is clamped to 100; at the other end, the device beacon below turns -3
         // into 0.
         m.batteryPercent = 100;
         return LanControlMessage(m);
       }},
      {"leave with a numeric key keeps an empty key", R"({"t":"leave","k":5,"p":12.7})",
       [] {
         // A join with a numeric key is rejected, but a leave with one still decodes and simply
         // has an empty key.
         auto m = header<LanControlLeaveMessage>();
         // 12.7 is beyond the highest player number, so it ends as 8.
         m.playerNumber = 8;
         return LanControlMessage(m);
       }},
      {"player given as text", R"({"t":"leave","p":"3","id":"HOST","r":"host_disconnect"})",
       [] {
         // The text "3" is not read as a number, so the player number stays at its default while
         // id and r are still taken.
         auto m = header<LanControlLeaveMessage>();
         m.deviceId = "HOST";
         m.reason = "host_disconnect";
         return LanControlMessage(m);
       }},
      {"joined without msg", R"({"t":"joined","k":"abc","p":12,"seq":2})",
       [] {
         auto m = header<LanControlJoinedNoticeMessage>("abc", 2);
         m.playerNumber = 8;
         // The made-up text uses the number as it was sent, 12, although the player number field
         // beside it is clamped to 8. Clamping before building the text would break this row.
         m.message = "12" + kJoinedSuffix;
         return LanControlMessage(m);
       }},
      {"joined fields", R"({"t":"joined","p":2,"l":"wiiRemote","persona":"switchPro","vg":false,"hn":"Desk","msg":"hi"})",
       [] {
         auto m = header<LanControlJoinedNoticeMessage>();
         m.playerNumber = 2;
         m.layout = RemoteLayoutPreset::wiiRemote;
         m.persona = GamepadPersona::switchPro;
         m.virtualGamepadEnabled = false;
         m.hostName = "Desk";
         m.message = "hi";
         return LanControlMessage(m);
       }},
      {"joined with unknown names keeps the defaults", R"({"t":"joined","l":"hover","persona":"XBOXSERIES","vg":1})",
       [] {
         // Unknown names and a vg that is a number leave the defaults in place here, whereas
         // output_mode rejects the datagram for an unknown persona. Without p the made-up text
         // names player 1.
         auto m = header<LanControlJoinedNoticeMessage>();
         m.message = "1" + kJoinedSuffix;
         return LanControlMessage(m);
       }},
      {"output mode", R"({"t":"output_mode","k":"abc","vg":false,"persona":"switchPro","p":3,"seq":7})",
       [] {
         auto m = header<LanControlOutputModeMessage>("abc", 7);
         m.virtualGamepadEnabled = false;
         m.persona = GamepadPersona::switchPro;
         m.playerNumber = 3;
         return LanControlMessage(m);
       }},
      {"output mode with an unknown persona", R"({"t":"output_mode","persona":"gameboy"})", rejected},
      {"layout push", R"({"t":"layout_push","p":4,"l":"racingWheel","slug":"","cfg":5})",
       [] {
         // The empty slug is kept as a set value. A cfg that is no object leaves the config at its
         // default, but an object that cannot be read, as in the next row, rejects the whole
         // message.
         auto m = header<LanControlLayoutPushMessage>();
         m.playerNumber = 4;
         m.layout = RemoteLayoutPreset::racingWheel;
         m.layoutSlug = "";
         return LanControlMessage(m);
       }},
      {"layout push with an unreadable layout", R"({"t":"layout_push","cfg":{"orientation":5}})", rejected},
      {"theme push without a theme object", R"({"t":"theme_push","th":"neon"})", rejected},
      {"theme push without a theme", R"({"t":"theme_push"})", rejected},
      {"profile push trims and drops blanks", R"({"t":"profile_push","n":"  Nova ","av":"   ","bg":7,"bn":"https://x/y.webp"})",
       [] {
         // The name loses its outer blanks. The blank av and the numeric bg set nothing, and
         // neither of them makes the message fail.
         auto m = header<LanControlProfilePushMessage>();
         m.displayName = "Nova";
         m.cardImageUrl = "https://x/y.webp";
         return LanControlMessage(m);
       }},
      {"deck push with a numeric key", R"({"t":"deck_config_push","k":5})", rejected},
      {"deck trigger", R"({"t":"deck_trigger","k":"abc","a":"volumeUp","seq":12})",
       [] {
         // The action has to match a known name. An unknown, empty or absent one rejects the
         // trigger, so no fallback action takes its place; a button in a pushed deck, by contrast,
         // falls back to takeScreenshot.
         auto m = header<LanControlDeckTriggerMessage>("abc", 12);
         m.action = QuickDeckActionType::volumeUp;
         return LanControlMessage(m);
       }},
      {"deck trigger with an unknown action", R"({"t":"deck_trigger","a":"formatDisk"})", rejected},
      {"deck trigger with an empty action", R"({"t":"deck_trigger","a":""})", rejected},
      {"deck trigger without action", R"({"t":"deck_trigger"})", rejected},
      {"deck sync request", R"({"t":"deck_sync_req","k":"abc","seq":4})",
       [] { return LanControlMessage(header<LanControlDeckSyncRequestMessage>("abc", 4)); }},
      {"second screen state", R"({"t":"second_screen_state","av":1,"act":true,"wt":"Dolphin","sw":1280.9,"sh":"720","ar":"ratio4x3","qp":"nope","tp":[0,3,"x",9]})",
       [] {
         // Fields of the wrong kind keep their defaults: av is a number and sh a text. The width
         // 1280.9 is cut to 1280, and the unknown profile name is passed over, though the same
         // mistake rejects a control message.
         LanSecondScreenStateMessage m;
         m.active = true;
         m.windowTitle = "Dolphin";
         m.sourceWidth = 1280;
         m.aspectRatioPreset = SecondScreenAspectRatioPreset::ratio4x3;
         // From [0,3,"x",9], 0 is raised to 1, 3 stays, the text is dropped and 9 is lowered to 8.
         // The order of the list is kept.
         m.targetPlayerNumbers = {1, 3, 8};
         return LanControlMessage(m);
       }},
      {"second screen control", R"({"t":"second_screen_ctrl","p":2,"v":true,"qp":"smooth60Fps","ar":"auto"})",
       [] {
         LanSecondScreenControlMessage m;
         m.playerNumber = 2;
         m.isViewing = true;
         m.qualityProfile = SecondScreenQualityProfile::smooth60Fps;
         // The name on the wire is "auto", not the enumerator's own name.
         m.aspectRatioPreset = SecondScreenAspectRatioPreset::autoAspect;
         return LanControlMessage(m);
       }},
      {"second screen control without choices", R"({"t":"second_screen_ctrl","k":"abc","seq":3,"v":"yes","qp":3})",
       [] {
         // The text "yes" is not true, so isViewing keeps its default, and a numeric qp makes no
         // choice. Only a text that names no known value, as in the next two rows, rejects the
         // request.
         LanSecondScreenControlMessage m;
         m.key = "abc";
         m.seq = 3;
         return LanControlMessage(m);
       }},
      {"second screen control with an unknown profile", R"({"t":"second_screen_ctrl","qp":"ultra"})", rejected},
      {"second screen control with an unknown aspect", R"({"t":"second_screen_ctrl","ar":"21:9"})", rejected},
      {"ack", R"({"t":"ack","k":"abc","ack":41.5,"st":"join","seq":9})",
       [] {
         // The datagram's own seq of 9 is expected to be ignored: what counts in an ack is the
         // number it confirms, 41.5 cut to 41. That number is required, and the text "41" in the
         // next row does not pass for it.
         auto m = header<LanControlAckMessage>("abc");
         m.ackSeq = 41;
         m.ackedType = "join";
         return LanControlMessage(m);
       }},
      {"ack without a number", R"({"t":"ack","ack":"41"})", rejected},
      {"device beacon", R"({"t":"lan_beacon","k":"ignored","id":"phone-1","n":"","m":"","lp":40000,"bat":-3,"av":"a"})",
       [] {
         // The key sent with a device beacon is ignored, and the empty n and m leave their fields
         // at the defaults. An id is required, and a port that is given must lie within 1 to
         // 65535, as the rows below show.
         auto m = header<LanDeviceBeaconMessage>();
         m.deviceId = "phone-1";
         m.listeningPort = 40000;
         m.batteryPercent = 0;
         m.avatarUrl = "a";
         return LanControlMessage(m);
       }},
      {"device beacon without id", R"({"t":"lan_beacon","id":""})", rejected},
      {"device beacon with port 0", R"({"t":"lan_beacon","id":"p","lp":0})", rejected},
      {"device beacon with port 65536", R"({"t":"lan_beacon","id":"p","lp":65536})", rejected},
      {"host beacon", R"({"t":"lan_host_beacon","k":"abc","hn":"","ip":"10.0.0.2","vg":true,"persona":"xboxSeries","cp":2})",
       [] {
         // Unlike a device beacon, a host beacon must have a key that is not empty. The empty host
         // name leaves its field at the default.
         auto m = header<LanHostBeaconMessage>("abc");
         m.hostIp = "10.0.0.2";
         m.virtualGamepadEnabled = true;
         m.persona = GamepadPersona::xboxSeries;
         m.connectedPlayers = 2;
         return LanControlMessage(m);
       }},
      {"host beacon without key", R"({"t":"lan_host_beacon","hn":"Desk"})", rejected},
      {"host beacon with an empty key", R"({"t":"lan_host_beacon","k":""})", rejected},
      {"invite", R"({"t":"lan_invite","k":"abc","hn":"Desk","rp":27000,"ips":["10.0.0.2","",5],"sl":12,"seq":3})",
       [] {
         auto m = header<LanDirectInviteMessage>("abc", 3);
         m.hostName = "Desk";
         m.roomPort = 27000;
         m.hostIps = {"10.0.0.2"};
         // The slot is clamped like a player number, 12 to 8.
         m.preferredSlot = 8;
         return LanControlMessage(m);
       }},
      {"invite without key", R"({"t":"lan_invite","hn":"Desk"})", rejected},
      {"invalid UTF-8 in a text", "{\"t\":\"join\",\"n\":\"\xC3\x28\"}", rejected},
      {"overlong UTF-8 in a text", "{\"t\":\"join\",\"n\":\"\xC0\xAF\"}", rejected},
      {"lone surrogate escape", R"({"t":"join","n":"\ud800"})", rejected},
      {"bytes after a NUL", std::string("{\"t\":\"join\"}\0{garbage", 21), rejected},
      {"a NUL inside a text", std::string("{\"t\":\"join\",\"n\":\"a\0b\"}", 22), rejected},
  };
  // The two NUL rows give their length by hand, since a plain literal would end at the NUL. In the
  // first, 12 bytes of join, the NUL and 8 more bytes make 21; cut at the NUL, it would be a valid
  // bare join and would decode.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are optionals, so a rejected row matches only an empty result and not a message
    // full of defaults.
    EXPECT_EQ(decode(c.datagram), c.expected());
  }
}

TEST(LanControlDecode, DeckPushAndThemePushCarryTheirModels) {
  auto deck = decode(R"({"t":"deck_config_push","k":"abc","buttons":[{"i":0,"a":"volumeUp","s":1,"b":"UP","e":true}]})");
  ASSERT_TRUE(deck);
  // The pointer is null when the message holds another type, hence the assertion before it is
  // used.
  const auto* push = deck->as<LanControlDeckConfigPushMessage>();
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->key, "abc");
  ASSERT_EQ(push->deck.buttons.size(), 1u);
  EXPECT_EQ(push->deck.buttons[0].action, QuickDeckActionType::volumeUp);

  auto theme = decode(R"({"t":"theme_push","k":"abc","p":3,"th":{"slug":"neon","background":{"localImagePath":"/etc/passwd"}},"el":false,"seq":5})");
  ASSERT_TRUE(theme);
  const auto* themePush = theme->as<LanControlThemePushMessage>();
  ASSERT_NE(themePush, nullptr);
  EXPECT_EQ(themePush->playerNumber, 3);
  EXPECT_EQ(themePush->theme.slug, "neon");
  // A local path sent in the theme is dropped, while the slug from the same object is kept. The
  // rest of the theme still decodes.
  EXPECT_FALSE(themePush->theme.background.localImagePath);
  EXPECT_FALSE(themePush->applyEmbeddedLayout);
  // The message itself answers for sequence number, type and key, whichever concrete type it
  // holds, so a caller can filter and log without as().
  EXPECT_EQ(theme->seq(), 5);
  EXPECT_EQ(theme->type(), "theme_push");

  auto control = decode(R"({"t":"second_screen_ctrl","k":"abc","seq":6,"v":true})");
  ASSERT_TRUE(control);
  EXPECT_EQ(control->type(), "second_screen_ctrl");
  EXPECT_EQ(control->key(), "abc");
  EXPECT_EQ(control->seq(), 6);
  ASSERT_NE(control->as<LanSecondScreenControlMessage>(), nullptr);
  EXPECT_TRUE(control->as<LanSecondScreenControlMessage>()->isViewing);
}

// Key order is part of the contract here, because the texts are compared as they stand. In these
// rows an empty key, an empty host name and an absent or empty profile text leave their JSON key
// out instead of writing an empty value.
TEST(LanControlEncode, ExactBytes) {
  using C = LanControlProtocolCodec;
  struct Case {
    const char* name;
    // Filled while the table is being built, so all encoders have run before the loop sets its
    // first trace.
    Bytes encoded;
    std::string expected;
  };
  // Mind the argument order, which differs from the wire. The second screen state takes active
  // before available and height before width: false, true and 720, 1280 become av true, act false,
  // sw 1280, sh 720. An empty window title is still written, but an empty player list is left out,
  // as are slot 0 and an empty address list in an invite. The profile's p is 1 and the beacon's mp
  // is 8 without any argument for them.
  const Case cases[] = {
      {"joined", C::encodeJoinedNotice(RemoteLayoutPreset::racingWheel, GamepadPersona::switchPro, "Desk", true, "2" + kJoinedSuffix, 2, 5, "abc"),
       R"({"t":"joined","k":"abc","p":2,"l":"racingWheel","persona":"switchPro","vg":true,"hn":"Desk","msg":"2)" + kJoinedSuffix + R"(","seq":5})"},
      {"joined without key and host", C::encodeJoinedNotice(RemoteLayoutPreset::standardGamepad, GamepadPersona::dualsense, "", false, "1", 1, 6, ""),
       R"({"t":"joined","p":1,"l":"standardGamepad","persona":"dualsense","vg":false,"msg":"1","seq":6})"},
      {"leave", C::encodeLeave("HOST", 3, 7, "abc"), R"({"t":"leave","k":"abc","id":"HOST","p":3,"r":"host_disconnect","seq":7})"},
      {"profile", C::encodeProfilePush("https://a/av.png", std::nullopt, "cyber_nebula", "", 8, "abc"),
       R"({"t":"profile_push","k":"abc","p":1,"av":"https://a/av.png","bg":"cyber_nebula","seq":8})"},
      {"profile, all set", C::encodeProfilePush("a", "b", "c", "Nova", 9, ""), R"({"t":"profile_push","p":1,"n":"Nova","av":"a","bg":"c","bn":"b","seq":9})"},
      {"second screen state", C::encodeSecondScreenState(SecondScreenAspectRatioPreset::ratio16x9, false, true, "dolphin-emu", SecondScreenQualityProfile::smooth60Fps, 10, "abc", 720, 1280, {1, 2}, "Dolphin"),
       R"({"t":"second_screen_state","k":"abc","av":true,"act":false,"wt":"Dolphin","app":"dolphin-emu","sw":1280,"sh":720,"ar":"ratio16x9","qp":"smooth60Fps","tp":[1,2],"seq":10})"},
      {"second screen state, no window", C::encodeSecondScreenState(SecondScreenAspectRatioPreset::autoAspect, false, false, "", SecondScreenQualityProfile::balanced30Fps, 11, "", 0, 0, {}, ""),
       R"({"t":"second_screen_state","av":false,"act":false,"wt":"","app":"","sw":0,"sh":0,"ar":"auto","qp":"balanced30Fps","seq":11})"},
      {"ack", C::encodeAck(41, "join", "abc"), R"({"t":"ack","k":"abc","ack":41,"st":"join"})"},
      {"ack without key", C::encodeAck(2, "leave", ""), R"({"t":"ack","ack":2,"st":"leave"})"},
      {"host beacon", C::encodeHostBeacon(GamepadPersona::xboxSeries, 2, "192.168.1.5", "Desk", true, 26759, "abc"),
       R"({"t":"lan_host_beacon","hn":"Desk","ip":"192.168.1.5","rp":26759,"k":"abc","cp":2,"mp":8,"vg":true,"persona":"xboxSeries"})"},
      {"host beacon without address", C::encodeHostBeacon(GamepadPersona::dualsense, 0, "", "Desk", false, 27000, "abc"),
       R"({"t":"lan_host_beacon","hn":"Desk","rp":27000,"k":"abc","cp":0,"mp":8,"vg":false,"persona":"dualsense"})"},
      {"invite", C::encodeDirectInvite({"192.168.1.5", "10.0.0.2"}, "Desk", 3, 26759, 12, "abc"),
       R"({"t":"lan_invite","hn":"Desk","rp":26759,"k":"abc","ips":["192.168.1.5","10.0.0.2"],"sl":3,"seq":12})"},
      {"invite without addresses or slot", C::encodeDirectInvite({}, "Desk", 0, 26759, 13, "abc"),
       R"({"t":"lan_invite","hn":"Desk","rp":26759,"k":"abc","seq":13})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textOf(c.encoded), c.expected);
  }
}

// The expected texts splice in the models' own JSON, so these comparisons cover the message around
// a layout or theme and not the content of the models.
TEST(LanControlEncode, PushesEmbedTheLayoutAndThemeJson) {
  const CockpitLayoutConfig layout = CockpitLayoutConfig::wiiRemotePortrait();
  // An empty key is still written as "k":"" in a layout push, while a joined notice or an ack
  // leaves it out.
  EXPECT_EQ(textOf(LanControlProtocolCodec::encodeLayoutPush(layout, RemoteLayoutPreset::wiiRemote, 2, 8, "", "wii_remote_portrait")),
            R"({"t":"layout_push","k":"","p":2,"l":"wiiRemote","slug":"wii_remote_portrait","cfg":)" + layout.toJson().dump() +
                R"(,"seq":8})");
  // Without the last argument the slug key is missing altogether.
  EXPECT_EQ(textOf(LanControlProtocolCodec::encodeLayoutPush(layout, RemoteLayoutPreset::wiiRemote, 2, 8, "abc")),
            R"({"t":"layout_push","k":"abc","p":2,"l":"wiiRemote","cfg":)" + layout.toJson().dump() + R"(,"seq":8})");

  CockpitThemeModel theme;
  theme.slug = "neon";
  // The accented letter takes two bytes in UTF-8, so reading the title back below also covers text
  // beyond ASCII.
  theme.title = "Ne\u00F3n";
  EXPECT_EQ(textOf(LanControlProtocolCodec::encodeThemePush(true, 4, 9, "abc", theme)),
            R"({"t":"theme_push","k":"abc","p":4,"th":)" + theme.toManifestJson().dump() + R"(,"el":true,"seq":9})");

  // What the desktop writes, it reads back the same.
  auto pushed = LanControlProtocolCodec::tryDecode(LanControlProtocolCodec::encodeThemePush(false, 4, 9, "abc", theme));
  // The order of the two conditions matters: as() may only be called once the optional is known to
  // hold a message.
  ASSERT_TRUE(pushed && pushed->as<LanControlThemePushMessage>());
  EXPECT_EQ(pushed->as<LanControlThemePushMessage>()->theme.title, theme.title);
  auto laidOut = LanControlProtocolCodec::tryDecode(LanControlProtocolCodec::encodeLayoutPush(layout, RemoteLayoutPreset::wiiRemote, 2, 8, "abc"));
  ASSERT_TRUE(laidOut && laidOut->as<LanControlLayoutPushMessage>());
  EXPECT_EQ(laidOut->as<LanControlLayoutPushMessage>()->config, layout);
}

// Each endpoint has its own window of 64 numbers. The time stays at 0 throughout, so silence plays
// no part and only the count pushes numbers out.
TEST(LanControlDeduplicator, KeepsTheLast64SeqsPerEndpoint) {
  LanControlDeduplicator filter;
  const std::string a = lanEndpointKey("192.168.1.20", 40000);
  // Fills the window exactly. A failure stops the test, because the checks below only make sense
  // with 1 to 64 recorded.
  for (int seq = 1; seq <= 64; ++seq) ASSERT_TRUE(filter.shouldProcess(a, seq, 0)) << seq;
  // The oldest and the newest number are both still known, which shows the window holds the full
  // 64.
  EXPECT_FALSE(filter.shouldProcess(a, 1, 0));
  EXPECT_FALSE(filter.shouldProcess(a, 64, 0));
  EXPECT_TRUE(filter.shouldProcess(lanEndpointKey("192.168.1.20", 40001), 1, 0)) << "another port is another sender";
  // Recording 65 leaves 2 to 65 in the window, so the 1 on the next line counts as new and in turn
  // pushes out 2.
  EXPECT_TRUE(filter.shouldProcess(a, 65, 0));
  EXPECT_TRUE(filter.shouldProcess(a, 1, 0)) << "the 65th seq pushed the first out";
  EXPECT_FALSE(filter.shouldProcess(a, 65, 0));
  // An absent, zero or negative number is not tracked. Each is offered twice, since the second
  // call would be refused if the first had been recorded.
  for (std::optional<std::int64_t> unnumbered : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0),
                                                 std::optional<std::int64_t>(-4)}) {
    EXPECT_TRUE(filter.shouldProcess(a, unnumbered, 0));
    EXPECT_TRUE(filter.shouldProcess(a, unnumbered, 0));
  }
}

TEST(LanControlDeduplicator, ForgetsASenderAfterSilenceOrAFreshJoin) {
  constexpr auto kSilence = LanControlDeduplicator::kSilenceMs;
  LanControlDeduplicator filter;
  const std::string phone = lanEndpointKey("192.168.1.20", 40000);
  ASSERT_TRUE(filter.shouldProcess(phone, 1, 0));
  // The refused resend still renews the sender's time. The next one comes at 2 * kSilence - 2,
  // only kSilence - 1 later, and is refused too; the gap up to 3 * kSilence is kSilence + 2, long
  // enough to forget the sender.
  EXPECT_FALSE(filter.shouldProcess(phone, 1, kSilence - 1)) << "a resend within the window";
  EXPECT_FALSE(filter.shouldProcess(phone, 1, 2 * kSilence - 2)) << "each message keeps the sender alive";
  EXPECT_TRUE(filter.shouldProcess(phone, 1, 3 * kSilence)) << "after a silence the numbers start afresh";

  // A phone that restarts on the same address joins again with seq 1, then goes on with 2.
  ASSERT_TRUE(filter.shouldProcess(phone, 2, 3 * kSilence));
  auto join = header<LanControlJoinMessage>("abc", 1);
  // The history already has a 1, but not from a join, so this join passes as new and clears what
  // was recorded before it.
  EXPECT_TRUE(filter.shouldProcess(phone, LanControlMessage(join), 3 * kSilence + 1));
  EXPECT_TRUE(filter.shouldProcess(phone, 2, 3 * kSilence + 2));
  // A leave shares its numbers with the other messages: 2 has just been used, and only a join
  // starts the count again.
  EXPECT_FALSE(filter.shouldProcess(phone, LanControlMessage(header<LanControlLeaveMessage>("abc", 2)), 3 * kSilence + 3));
}

// A resent join must not clear the history, or messages handled since the first one would run a
// second time. The filter tells the two apart by the join's number: 1 again is a resend, 3 is a
// new join.
TEST(LanControlDeduplicator, AResentJoinKeepsTheHistory) {
  LanControlDeduplicator filter;
  const std::string phone = lanEndpointKey("192.168.1.20", 40000);
  const LanControlMessage join(header<LanControlJoinMessage>("abc", 1));
  const LanControlMessage trigger(header<LanControlDeckTriggerMessage>("abc", 2));
  ASSERT_TRUE(filter.shouldProcess(phone, join, 0));
  ASSERT_TRUE(filter.shouldProcess(phone, trigger, 1));
  EXPECT_FALSE(filter.shouldProcess(phone, join, 2)) << "the same join again (its ack was lost)";
  EXPECT_FALSE(filter.shouldProcess(phone, trigger, 3)) << "and what came after it stays handled";
  EXPECT_TRUE(filter.shouldProcess(phone, LanControlMessage(header<LanControlJoinMessage>("abc", 3)), 4));
  // The trigger with number 2 was refused two steps earlier; it passes now because the join
  // numbered 3 emptied the history.
  EXPECT_TRUE(filter.shouldProcess(phone, trigger, 5)) << "a new join starts afresh";
}

TEST(LanControlDeduplicator, HoldsABoundedNumberOfSenders) {
  LanControlDeduplicator filter;
  const auto max = LanControlDeduplicator::kMaxEndpoints;
  // Every port is a sender of its own, and the rising time makes port 1000 the least recent. All
  // use number 7, which also shows that histories are not shared.
  for (std::size_t i = 0; i < max; ++i) {
    ASSERT_TRUE(filter.shouldProcess(lanEndpointKey("10.0.0.1", static_cast<int>(1000 + i)), 7, static_cast<std::int64_t>(i)));
  }
  // One sender more than the filter holds, so port 1000 has to make room.
  EXPECT_TRUE(filter.shouldProcess(lanEndpointKey("10.0.0.2", 1), 7, static_cast<std::int64_t>(max)));
  // Held: the newcomer and every sender but the least recent (a repeat records nothing new).
  EXPECT_FALSE(filter.shouldProcess(lanEndpointKey("10.0.0.2", 1), 7, static_cast<std::int64_t>(max)));
  // Starts at 1, since asking for the forgotten sender 0 would record it anew and push out
  // another. The refusals also need kMaxEndpoints to stay well below kSilenceMs, as sender 1 has
  // been silent for max - 1 by now.
  for (std::size_t i = 1; i < max; ++i) {
    ASSERT_FALSE(filter.shouldProcess(lanEndpointKey("10.0.0.1", static_cast<int>(1000 + i)), 7,
                                      static_cast<std::int64_t>(max)))
        << "sender " << i << " was forgotten";
  }
  // Has to come last: being accepted, it takes a place and pushes out a sender that the loop above
  // expects to find.
  EXPECT_TRUE(filter.shouldProcess(lanEndpointKey("10.0.0.1", 1000), 7, static_cast<std::int64_t>(max))) << "least recent went";
}

}  // namespace
}  // namespace kestrune
