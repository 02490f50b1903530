/*
 * Checks how the two port fields are validated, worded and applied to a running room. checkPorts
 * turns presets and typed texts into two ports or names the wrong field, and portValidationMessage
 * words that field's limits in the current language. applyPorts takes the same input, moves the
 * room through a link and answers through a callback with the ports the room really took. The room
 * tests follow that path over real sockets with a settings holder on a temporary store, which has
 * to be installed before the holder is made.
 */
#include "app/features/settings/settings_ports.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/features/settings/pairing_room_cubit_link.h"
#include "app/features/settings/settings_cubit.h"
#include "core/src/localization/app_locales.h"
#include "core/src/localization/kestrune_core_asset_loader.h"
#include "core/src/localization/string_catalogue.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/support/translation_tables.h"

namespace kestrune {
namespace {

using room_test::EmulatorClient;
using room_test::RoomHarness;

TEST(SettingsPorts, CheckReadsPresetsOrTrimmedTextsWithinEachFieldsLimits) {
  struct Case {
    const char* name;
    std::optional<int> presetRelay;
    const char* relayText;
    std::optional<int> presetRoom;
    const char* roomText;
    // Empty means both ports are valid; only then do the two numbers below count, and the 0, 0 in
    // the failing rows is never compared.
    std::optional<PortField> invalid;
    int relay, room;  // when valid
  };
  // The relay stops at 65534 while the room may use 65535. A preset replaces its own field's text,
  // so "garbage" beside 26770 does no harm, but it does not excuse the other field: "abc" for the
  // room still fails. After trimming, the whole text has to be a decimal number, which rules out
  // "26760abc" and "0x6888" but allows a leading plus.
  const Case cases[] = {
      {"relay 65535 is out of range", {}, "65535", {}, "26759", PortField::relay, 0, 0},
      {"relay 65534 with room 65535", {}, "65534", {}, "65535", {}, 65534, 65535},
      {"blanks around the number", {}, " 26762 ", {}, "\t26759\n", {}, 26762, 26759},
      {"letters in the room field block a preset", 26770, "26760", {}, "abc", PortField::room, 0, 0},
      {"preset beats the field", 26770, "garbage", 26759, "x", {}, 26770, 26759},
      {"below 1024", {}, "1023", {}, "26759", PortField::relay, 0, 0},
      {"room below 1024", {}, "26760", {}, "80", PortField::room, 0, 0},
      {"trailing letters", {}, "26760abc", {}, "26759", PortField::relay, 0, 0},
      {"hexadecimal is not decimal", {}, "0x6888", {}, "26759", PortField::relay, 0, 0},
      {"empty field", {}, "", {}, "26759", PortField::relay, 0, 0},
      {"too long for an int", {}, "99999999999999999999", {}, "26759", PortField::relay, 0, 0},
      {"plus sign", {}, "+26760", {}, "26759", {}, 26760, 26759},
  };
  for (const Case& c : cases) {
    const PortCheck check = checkPorts(c.presetRelay, c.relayText, c.presetRoom, c.roomText);
    EXPECT_EQ(check.invalidField, c.invalid) << c.name;
    if (!c.invalid) {
      EXPECT_EQ(check.relayPort, c.relay) << c.name;
      EXPECT_EQ(check.roomPort, c.room) << c.name;
    }
  }
}

TEST(SettingsPorts, ValidationLineStatesTheLimitsOfTheWrongFieldInEveryLanguage) {
  ScopedStringCatalogue scoped;
  EXPECT_EQ(portValidationMessage(PortField::relay), "Please enter a valid UDP port between 1024 and 65534.");
  EXPECT_EQ(portValidationMessage(PortField::room), "Please enter a valid UDP port between 1024 and 65535.");
  const KestruneCoreAssetLoader loader(test::sourceDir());
  for (std::string_view code : kSupportedLocales) {
    SCOPED_TRACE(std::string(code));
    // The message is looked up at each call, so replacing the table is enough to switch the
    // language for the checks below.
    scoped.catalogue().replace(std::string(code), TranslationTable(loader.load(code)));
    const std::string room = portValidationMessage(PortField::room);
    EXPECT_NE(room.find("65535"), std::string::npos) << room;
    // The limits differ in one digit, so a translation with the relay's limit typed into the
    // room's line is caught here.
    EXPECT_EQ(room.find("65534"), std::string::npos) << room;
    EXPECT_NE(portValidationMessage(PortField::relay).find("65534"), std::string::npos);
  }
}

class SettingsPortsRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRuntime();
    StateStore::install(StateStore::open(dir.path()));
    // Made after the store is installed, because the holder reads its record on construction.
    settings = std::make_shared<SettingsCubit>();
  }
  void TearDown() override { test::resetRuntime(); }

  // Runs the apply step and waits for its answer.
  PortApplyResult apply(SettingsRoomLink& link, std::optional<int> presetRelay, const std::string& relayText,
                        std::optional<int> presetRoom, const std::string& roomText) {
    std::optional<PortApplyResult> result;
    applyPorts(link, settings, presetRelay, relayText, presetRoom, roomText,
               [&](const PortApplyResult& r) { result = r; });
    // The answer may come later through the main loop, so the loop runs until the callback has
    // filled the result or the limit is reached.
    kestrune::testing::RunMainLoopUntil([&] { return result.has_value(); }, 2000);
    EXPECT_TRUE(result) << "the apply step never answered";
    // Without an answer this gives a default result, so the caller can go on to its own checks
    // instead of reading an empty optional.
    return result.value_or(PortApplyResult{});
  }

  test::TempDir dir;
  std::shared_ptr<SettingsCubit> settings;
};

TEST_F(SettingsPortsRoomTest, AppliedPortsMoveTheRealRoomAndTheRecord) {
  RoomHarness h;
  PairingRoomCubitLink link(room_test::roomCubitOf(h));
  // Both differ from the base port the harness started on, and the room lies below the relay, so
  // the room has no cause to adjust them.
  const int relay = h.base + 4, room = h.base + 2;

  const PortApplyResult result = apply(link, std::nullopt, " " + std::to_string(relay) + " ", std::nullopt,
                                       std::to_string(room));
  ASSERT_TRUE(result.applied);
  // These are the ports the room reports back, not an echo of the typed text, whose blanks had to
  // be trimmed first.
  EXPECT_EQ(result.ports.baseRelayPort, relay);
  EXPECT_EQ(result.ports.roomPort, room);
  EXPECT_EQ(result.feedback, "Applied! Emulator DSU Port: " + std::to_string(relay) + " · Room Port: " + std::to_string(room));
  EXPECT_EQ(settings->state().port, relay);

  // An emulator finds the DSU server on the new port, and no longer on the old one.
  EmulatorClient emulator;
  emulator.askPortInfo(relay, {0});
  EXPECT_EQ(emulator.waitFor(1, [](const UdpDatagram& d) { return room_test::u32At(d.data, 0) == dsu::kServerMagic; })
                .size(),
            1u);
  EmulatorClient stale;
  stale.askPortInfo(h.base, {0});
  // The same socket then asks the new port: the room's one network thread serves every DSU socket
  // it has, so its answer comes after anything an old socket still open would have answered.
  ASSERT_TRUE(stale.roundTrip(relay));
  const auto isPortInfo = [](const UdpDatagram& d) {
    return room_test::isType(d, dsu::kServerMagic, dsu::kTypePortInfo, dsu::kPortInfoResponseSize);
  };
  EXPECT_EQ(stale.count(isPortInfo), 0u);

  // The firewall was asked about the ports now in use.
  bool askedForRoom = false;
  for (const auto& args : h.host.calls("isUdpPortAllowedInFirewall")) {
    // An argument may be a single port or a list of ports; finding the room port in either form is
    // enough.
    for (const auto& value : args) {
      if (const auto* port = value.GetIf<int64_t>(); port && *port == room) askedForRoom = true;
      if (const auto* ports = value.GetIf<std::vector<int64_t>>()) {
        for (int64_t port : *ports) askedForRoom = askedForRoom || port == room;
      }
    }
  }
  EXPECT_TRUE(askedForRoom);
}

TEST_F(SettingsPortsRoomTest, PortsTheRoomAdjustsReachTheRecordAndTheFeedback) {
  RoomHarness h;
  PairingRoomCubitLink link(room_test::roomCubitOf(h));
  const int relay = h.base + 6;
  // The room port may not sit on the relay ports: the room moves it below them.
  const PortApplyResult result = apply(link, relay, "", std::nullopt, std::to_string(relay));
  ASSERT_TRUE(result.applied);
  EXPECT_EQ(result.ports.baseRelayPort, relay);
  EXPECT_EQ(result.ports.roomPort, relay - 1);
  EXPECT_NE(result.feedback.find("Room Port: " + std::to_string(relay - 1)), std::string::npos) << result.feedback;
  EXPECT_EQ(settings->state().port, relay);
}

TEST_F(SettingsPortsRoomTest, InvalidPortsLeaveTheRoomAndTheRecordAlone) {
  RoomHarness h;
  PairingRoomCubitLink link(room_test::roomCubitOf(h));
  const auto before = h.room->currentSnapshot();
  // The relay preset is valid by itself, but one wrong field stops the whole step, so neither half
  // is applied.
  const PortApplyResult result = apply(link, 26762, "", std::nullopt, "room");
  EXPECT_FALSE(result.applied);
  EXPECT_EQ(result.feedback, "Please enter a valid UDP port between 1024 and 65535.");
  // Compares the whole snapshot, so a change to the room other than its ports would show as well.
  EXPECT_EQ(h.room->currentSnapshot(), before);
  EXPECT_EQ(settings->state().port, DsuSettings::defaults().port);
}

}  // namespace
}  // namespace kestrune
