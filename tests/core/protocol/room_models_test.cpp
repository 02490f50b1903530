/*
 * Exercises the room protocol's value types with fixed inputs: the names shown for players and
 * devices, the copying, comparing and JSON form of a player slot, and lookups by name or id. Slots
 * are built through one small helper, and the naming rules are checked from tables of inputs and
 * expected texts. The last test is the only one that reads files: it loads the cockpit presets
 * first, compares layouts built from them, and drops them at the end.
 */
#include "core/src/protocol/room_models.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include "tests/support/preset_cache.h"

namespace kestrune {
namespace {

// Fields beyond these three keep the defaults of RoomPlayerSlot, which the JSON test below relies
// on, for instance a battery of 100 and a ping of 1.2.
RoomPlayerSlot slot(int number, std::optional<std::string> name, std::optional<std::string> model) {
  RoomPlayerSlot s;
  s.playerNumber = number;
  s.playerName = std::move(name);
  s.deviceModelName = std::move(model);
  return s;
}

TEST(RoomModels, VirtualControllerNames) {
  struct Case {
    RoomPlayerSlot slot;
    const char* persona;
    const char* expected;
  };
  // Name and model are stripped of control characters and outer blanks, then joined. An escape
  // sequence loses just its ESC byte, so "[2J" stays as text. A model equal to the name is printed
  // once, and "Kestrune Mobile" or an empty model is left out. "Oyuncu 4" gives way to a real
  // model, yet "Oyuncu 3" stays when the model is "Kestrune Mobile". A name with nothing left
  // becomes "Player" plus the slot number.
  const Case cases[] = {
      {slot(3, "Oyuncu 3", "Kestrune Mobile"), "Xbox", "Kestrune #3 - Oyuncu 3 - Xbox"},
      {slot(2, "Nova", "Pixel 8"), "DualShock 4", "Kestrune #2 - Nova - Pixel 8 - DualShock 4"},
      {slot(2, "Pixel 8", "Pixel 8"), "DualShock 4", "Kestrune #2 - Pixel 8 - DualShock 4"},
      {slot(5, std::nullopt, std::nullopt), "Switch Pro", "Kestrune #5 - Player 5 - Switch Pro"},
      {slot(4, "Oyuncu 4", " Galaxy S24 "), "Xbox", "Kestrune #4 - Galaxy S24 - Xbox"},
      {slot(6, "  Ada  ", ""), "Xbox", "Kestrune #6 - Ada - Xbox"},
      {slot(7, "Oyuncu 3", "Kestrune Mobile"), "Xbox", "Kestrune #7 - Oyuncu 3 - Xbox"},
      {slot(8, "\tNo\x1B[2Jva\n", "Pixel\u0085 8\x7F"), "Xbox", "Kestrune #8 - No[2Jva - Pixel 8 - Xbox"},
      {slot(1, "\n\r", "Kestrune Mobile"), "Xbox", "Kestrune #1 - Player 1 - Xbox"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatVirtualControllerName(c.slot, c.persona), c.expected);
}

TEST(RoomModels, MetadataChangeIgnoresMotionAndPing) {
  RoomPlayerSlot a = slot(1, "Nova", "Pixel 8");
  RoomPlayerSlot moved = a.copyWith({.gyroPitch = 12.5, .gyroRoll = -3});
  moved.pingMs = 9;
  EXPECT_FALSE(a.hasConnectionMetadataChanged(moved));
  // Full equality does see the difference, so it can't stand in for the metadata check, which
  // stays quiet while a pad is merely being moved.
  EXPECT_NE(a, moved);
  EXPECT_TRUE(a.hasConnectionMetadataChanged(a.copyWith({.batteryPercent = 40})));
  EXPECT_TRUE(a.hasConnectionMetadataChanged(a.copyWith({.activeLayout = RemoteLayoutPreset::wiiRemote})));
  EXPECT_TRUE(a.hasConnectionMetadataChanged(a.copyWith({.cardBackgroundId = "solar_flare"})));
}

TEST(RoomModels, CopyWithKeepsPingAndClearFlagsWin) {
  RoomPlayerSlot a = slot(1, "Nova", "Pixel 8");
  a.pingMs = 4.5;
  a.cardBackgroundId = "solar_flare";
  // The source slot has no avatar, so an empty result shows that the clear flag beats the new URL
  // given beside it; the card background shows the flag removing a value already held. Designated
  // initializers must follow the declaration order of the fields.
  const RoomPlayerSlot b = a.copyWith({.isConnected = true, .avatarUrl = "https://x/a.png", .clearAvatarUrl = true,
                                       .clearCardBackgroundId = true});
  EXPECT_TRUE(b.isConnected);
  EXPECT_EQ(b.pingMs, 4.5);
  EXPECT_FALSE(b.avatarUrl);
  EXPECT_FALSE(b.cardBackgroundId);
  EXPECT_EQ(b.playerName, "Nova");
}

TEST(RoomModels, SlotJsonWritesOnlySetTexts) {
  RoomPlayerSlot s = slot(2, "Nova", std::nullopt);
  s.isConnected = true;
  s.remoteIp = "192.168.1.20";
  s.activeLayout = RemoteLayoutPreset::racingWheel;
  // The whole text is compared, so key order counts too. The unset model, avatar and background
  // leave no key at all, while numbers and flags are written even at their defaults.
  EXPECT_EQ(s.toJson().dump(),
            R"({"playerNumber":2,"isConnected":true,"isReconnectReserved":false,"playerName":"Nova",)"
            R"("remoteIp":"192.168.1.20","batteryPercent":100,"pingMs":1.2,"activeLayout":"racingWheel",)"
            R"("gyroPitch":0.0,"gyroYaw":0.0,"gyroRoll":0.0})");
}

TEST(RoomModels, DiscoveredDeviceLabel) {
  struct Case {
    const char* name;
    const char* model;
    const char* expected;
  };
  // The label is the trimmed name, then the trimmed model, then the address. Bare "Player" and
  // "Oyuncu" are passed over as placeholders, but "Player 2" and lower-case "player" count as real
  // names. Trimming must also cover Unicode spaces such as U+00A0, U+2009 and U+3000.
  const Case cases[] = {
      {"Player 2", "Pixel 8", "Player 2"},
      {"Player", "Kestrune Mobile", "192.168.1.20"},
      {"Oyuncu", "Pixel 8", "Pixel 8"},
      {"  ", " Pixel 8 ", "Pixel 8"},
      {"player", "", "player"},
      {"\u00A0Nova\u00A0", "Pixel 8", "Nova"},
      {"\u3000", "\u00A0Pixel 8\u2009", "Pixel 8"},
  };
  for (const auto& c : cases) {
    LanDiscoveredDevice d;
    d.playerName = c.name;
    d.deviceModelName = c.model;
    d.localAddress = "192.168.1.20";
    EXPECT_EQ(d.effectiveDisplayName(), c.expected) << c.name;
  }
}

TEST(RoomModels, EnumerationsByName) {
  EXPECT_EQ(GamepadPersona::fromName("XBOXSERIES"), GamepadPersona::dualsense);
  EXPECT_EQ(GamepadPersona::fromName("switchPro"), GamepadPersona::switchPro);
  // The constant is wrapped in an object of its class so that member functions can be called on
  // it.
  EXPECT_EQ(GamepadPersona(GamepadPersona::switchPro).shortText(), "Switch");
  EXPECT_EQ(GamepadPersona(GamepadPersona::switchPro).toString(), "GamepadPersona.switchPro");
  EXPECT_EQ(RemoteLayoutPreset::fromName(std::nullopt), RemoteLayoutPreset::standardGamepad);
  EXPECT_EQ(RemoteLayoutPreset::fromName("wiiUGamePad16x9"), RemoteLayoutPreset::wiiUGamePad16x9);
  EXPECT_EQ(toString(PairingConnectionLifecycle::expired), "PairingConnectionLifecycle.expired");

  // An empty id yields cyberNebula. Both spellings are accepted: the stored id with underscores
  // and the camel-case constant name.
  EXPECT_EQ(PlayerCardBackgroundPreset::fromId(""), PlayerCardBackgroundPreset::cyberNebula);
  EXPECT_EQ(PlayerCardBackgroundPreset::fromId("emerald_matrix"), PlayerCardBackgroundPreset::emeraldMatrix);
  EXPECT_EQ(PlayerCardBackgroundPreset::fromId("solarFlare"), PlayerCardBackgroundPreset::solarFlare);
  const PlayerCardBackgroundPreset aurora = PlayerCardBackgroundPreset::midnightAurora;
  EXPECT_EQ(aurora.turkishTitle(), "Gece Kuzey I\u015F\u0131klar\u0131");
  EXPECT_EQ(aurora.imageUrl("https://backend.example"),
            "https://backend.example/storage/v1/object/public/profile-backgrounds/official/midnight_aurora.webp");
}

TEST(RoomModels, PresetLayouts) {
  // Without the variable the path is relative, so the test then depends on the working directory.
  const char* bundle = std::getenv("KESTRUNE_BUNDLE_DIR");
  // Loading has to come before the layout comparisons; ASSERT ends the test here if the count
  // isn't 3.
  ASSERT_EQ(CockpitLayoutConfig::preloadPresets(std::filesystem::path(bundle ? bundle : "bundle") / "data/ui_assets"), 3);
  using P = ControllerStickLayoutPreset;
  EXPECT_EQ(RemoteLayoutPreset(RemoteLayoutPreset::arcadeStick).toCockpitLayoutConfig(),
            CockpitLayoutConfig::fromPreset(P::symmetricBottom));
  EXPECT_EQ(RemoteLayoutPreset(RemoteLayoutPreset::wiiRemote).toCockpitLayoutConfig(), CockpitLayoutConfig::wiiRemotePortrait());

  const CockpitLayoutConfig dual = RemoteLayoutPreset(RemoteLayoutPreset::dualScreen4x3).toCockpitLayoutConfig();
  const CockpitLayoutConfig base = CockpitLayoutConfig::fromPreset(P::asymmetric);
  // Changing the touchpad's shape turns the asymmetric base into a custom layout, while the
  // variant without a touchpad must stay equal to the base.
  EXPECT_EQ(dual.preset, P::custom);
  EXPECT_EQ(dual.touchpadLayout.placementOf(CockpitElementId::touchpad).aspectRatio, 4.0 / 3.0);
  EXPECT_EQ(dual.touchpadlessLayout, base.touchpadlessLayout);
  const CockpitLayoutConfig wide = RemoteLayoutPreset(RemoteLayoutPreset::wiiUGamePad16x9).toCockpitLayoutConfig();
  EXPECT_EQ(wide.touchpadLayout.placementOf(CockpitElementId::touchpad).aspectRatio, 16.0 / 9.0);
  // The 16:9 layout takes its left stick from symmetricTop, not from the asymmetric base used for
  // 4:3.
  EXPECT_EQ(wide.touchpadLayout.placementOf(CockpitElementId::leftStick),
            CockpitLayoutConfig::fromPreset(P::symmetricTop).touchpadLayout.placementOf(CockpitElementId::leftStick));
  // The presets were loaded through a static call and would outlast this test, so they are dropped
  // only after the last comparison.
  kestrune::testing::forgetCockpitPresets();
}

}  // namespace
}  // namespace kestrune
