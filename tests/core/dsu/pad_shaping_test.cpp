/*
 * Checks the steps that change a pad frame or a rumble value according to the settings.
 * PadShaping::of picks the needed values out of the settings, and shapePadState then applies them
 * to sticks, triggers, motion and battery. restingPadState empties a frame, and turnIntoPadAxes
 * reorders the motion axes. The settings table compares whole Fields records, so a setting that
 * also disturbs an unrelated field fails; the later tests set PadShaping members directly to try
 * one rule at a time.
 */
#include "core/src/dsu/pad_shaping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace kestrune {
namespace {

// A frame as emulators read it, with something in every field the settings touch.
DsuPadState sample() {
  DsuPadState::Fields f;
  f.buttons1 = dsu::kDpadUp | dsu::kOptions;
  f.buttons2 = dsu::kButtonA | dsu::kL2 | dsu::kR2;
  f.homePressed = true;
  f.leftStickX = 255;  // full right
  // 128 is the centre of an axis, which leaves 127 steps above it and 128 below.
  f.leftStickY = 128;
  f.rightStickX = 134;  // 6 of 127 right: within 5 %
  f.rightStickY = 128;
  f.analogL2 = 4;  // within 2 %
  f.analogR2 = 200;
  f.touch1 = {true, 3, 400, 200};
  f.accelerometer = {0.25, -0.9, 0.1};
  f.gyroscope = {10, -20, 30};  // pitch, yaw, roll
  f.motionTimestampUs = 123456;
  f.battery = 2;
  f.connectionType = 1;
  f.model = 2;
  return DsuPadState(f);
}

TEST(PadShapingTest, EachSettingChangesWhatItsWordsSay) {
  struct Case {
    const char* name;
    // Edits an empty change set, so each row is the defaults plus what it sets here.
    std::function<void(DsuSettingsChanges&)> change;
    bool portrait;
    std::function<void(DsuPadState::Fields&)> expect;  // applied to the defaults' result
  };
  const Case cases[] = {
      {"defaults", [](DsuSettingsChanges&) {}, false, [](DsuPadState::Fields&) {}},
      {"gyroscope off", [](DsuSettingsChanges& c) { c.gyroEnabled = false; }, false,
       [](DsuPadState::Fields& f) { f.gyroscope = {}; }},
      {"accelerometer off", [](DsuSettingsChanges& c) { c.accelEnabled = false; }, false,
       [](DsuPadState::Fields& f) { f.accelerometer = {}; }},
      {"sensitivity 2x", [](DsuSettingsChanges& c) { c.gyroSensitivity = 2.0; }, false,
       [](DsuPadState::Fields& f) { f.gyroscope = {20, -40, 60}; }},
      {"gyro deadzone above the rotation (|g| = 37.4)", [](DsuSettingsChanges& c) { c.gyroDeadzone = 5.0; }, false,
       [](DsuPadState::Fields&) {}},
      {"invert pitch", [](DsuSettingsChanges& c) { c.invertGyroPitch = true; }, false,
       [](DsuPadState::Fields& f) { f.gyroscope.x = -10; }},
      {"invert yaw", [](DsuSettingsChanges& c) { c.invertGyroYaw = true; }, false,
       [](DsuPadState::Fields& f) { f.gyroscope.y = 20; }},
      {"invert roll", [](DsuSettingsChanges& c) { c.invertGyroRoll = true; }, false,
       [](DsuPadState::Fields& f) { f.gyroscope.z = -30; }},
      {"rotate in portrait, landscape layout", [](DsuSettingsChanges& c) { c.rotateGyroInPortrait = true; }, false,
       [](DsuPadState::Fields&) {}},
      {"rotate in portrait, portrait layout", [](DsuSettingsChanges& c) { c.rotateGyroInPortrait = true; }, true,
       [](DsuPadState::Fields& f) {
         // Both vectors swap x and z and keep y, but with opposite signs. The gyroscope becomes
         // (-z, y, x), turning (10, -20, 30) into (-30, -20, 10); the accelerometer becomes (z, y,
         // -x), turning (0.25, -0.9, 0.1) into (0.1, -0.9, -0.25). This happens only with both the
         // setting and a portrait layout.
         f.gyroscope = {-30, -20, 10};
         f.accelerometer = {0.1, -0.9, -0.25};
       }},
      {"portrait layout without the rotation", [](DsuSettingsChanges&) {}, true, [](DsuPadState::Fields&) {}},
      {"left stick deadzone 40 %: full right stays full right", [](DsuSettingsChanges& c) { c.leftStickDeadzone = 0.4; },
       false, [](DsuPadState::Fields&) {}},
      {"right stick deadzone 0: the small push passes", [](DsuSettingsChanges& c) { c.rightStickDeadzone = 0.0; },
       false, [](DsuPadState::Fields& f) { f.rightStickX = 134; }},
      {"trigger deadzone 0: the light L2 passes", [](DsuSettingsChanges& c) { c.triggerDeadzone = 0.0; }, false,
       [](DsuPadState::Fields& f) {
         f.analogL2 = 4;
         f.analogR2 = 200;
         // The expected frame starts from the defaults' result, where this bit is already cleared,
         // so it has to be set again.
         f.buttons2 |= dsu::kL2;
       }},
      {"trigger deadzone 30 %: R2 at 200 rescaled", [](DsuSettingsChanges& c) { c.triggerDeadzone = 0.3; }, false,
       [](DsuPadState::Fields& f) { f.analogR2 = std::lround((200 / 255.0 - 0.3) / 0.7 * 255); }},
      {"battery not reported", [](DsuSettingsChanges& c) { c.reportRealBattery = false; }, false,
       [](DsuPadState::Fields& f) { f.battery = 5; }},
  };
  // What the defaults give: the right stick's and L2's small pushes rest, the rest is as sent
  // (R2 stretched by the 2 % deadzone).
  DsuPadState::Fields base = sample().fields();
  // 6 / 127 is 0.047, under the default 5 %, so the stick goes back to the centre.
  base.rightStickX = 128;
  base.analogL2 = 0;
  // The digital bit goes with the analog value; otherwise a resting trigger would still read as
  // pressed.
  base.buttons2 &= ~dsu::kL2;
  // 200 / 255 is 0.784, and (0.784 - 0.02) / 0.98 * 255 rounds to 199.
  base.analogR2 = std::lround((200 / 255.0 - 0.02) / 0.98 * 255);
  // Confirms the base first, since each row below builds its expected frame on it.
  EXPECT_EQ(shapePadState(sample(), PadShaping::of(DsuSettings::defaults()), false).fields(), base);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DsuSettingsChanges changes;
    c.change(changes);
    DsuPadState::Fields expected = base;
    c.expect(expected);
    const DsuPadState shaped =
        shapePadState(sample(), PadShaping::of(DsuSettings::defaults().copyWith(changes)), c.portrait);
    EXPECT_EQ(shaped.fields(), expected);
  }
}

TEST(PadShapingTest, GyroDeadzoneRestsSlowRotationOnly) {
  PadShaping shaping;
  shaping.gyroDeadzone = 2.0;
  // The deadzone is compared with the rotation before scaling. If scaling came first, 1.73 would
  // grow to 5.2 and pass the limit of 2.
  shaping.gyroSensitivity = 3.0;
  DsuPadState::Fields f;
  f.gyroscope = {1.0, 1.0, 1.0};  // 1.73 deg/s: below
  EXPECT_EQ(shapePadState(DsuPadState(f), shaping, false).gyroscope(), DsuVector3{});
  // The length decides for the whole vector, so the x of 1.0 survives although it is below 2 by
  // itself. Nothing is subtracted for the deadzone, unlike with sticks and triggers.
  f.gyroscope = {1.0, 2.0, 0.0};  // 2.24 deg/s: kept, then scaled
  EXPECT_EQ(shapePadState(DsuPadState(f), shaping, false).gyroscope(), (DsuVector3{3.0, 6.0, 0.0}));
}

// The distance from the centre is rescaled as (r - deadzone) / (1 - deadzone) and the direction is
// kept. Without this the output would jump from the centre straight to 40 % at the rim of the
// deadzone. For 180,180 each axis is 0.409 and r is 0.579, which becomes 0.298, or 0.211 per axis:
// 27 steps, hence 155.
TEST(PadShapingTest, StickDeadzoneIsRadialAndStillReachesTheEdge) {
  struct Case {
    int x, y;
    double deadzone;
    int wantX, wantY;
  };
  const Case cases[] = {
      {128, 128, 0.4, 128, 128},  // centre
      {255, 128, 0.4, 255, 128},  // each edge is still reached
      {0, 128, 0.4, 0, 128},
      {128, 0, 0.4, 128, 0},
      {128, 255, 0.4, 128, 255},
      {160, 160, 0.4, 128, 128},  // 0.25 on each axis, 0.36 from the centre: rests
      {179, 128, 0.4, 128, 128},  // 51 of 127: 0.4016, out by less than half a step
      {180, 128, 0.4, 130, 128},  // 52 of 127: 0.409, just out -> 0.016 -> 2
      {192, 128, 0.4, 150, 128},  // 0.504 -> (0.504 - 0.4) / 0.6 = 0.173 -> 22
      {180, 180, 0.4, 155, 155},  // diagonal keeps its direction
      {8, 248, 0.05, 6, 250},     // past the rim of the circle: pushed further out
      {134, 128, 0.0, 134, 128},  // no deadzone: untouched
      {130, 126, 0.05, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " dz " + std::to_string(c.deadzone));
    PadShaping shaping;
    shaping.leftStickDeadzone = c.deadzone;
    DsuPadState::Fields f;
    f.leftStickX = c.x;
    f.leftStickY = c.y;
    const DsuPadState shaped = shapePadState(DsuPadState(f), shaping, false);
    EXPECT_EQ(shaped.leftStickX(), c.wantX);
    EXPECT_EQ(shaped.leftStickY(), c.wantY);
  }
}

TEST(PadShapingTest, TriggerDeadzoneReleasesTheDigitalBitWithTheAnalog) {
  struct Case {
    int analog;
    bool bit;
    double deadzone;
    int wantAnalog;
    bool wantBit;
  };
  const Case cases[] = {
      {76, true, 0.3, 0, false},    // 29.8 %: released, bit too
      {77, true, 0.3, 1, true},     // 30.2 %: just pressed
      {255, true, 0.3, 255, true},  // a full press stays full
      {0, true, 0.3, 0, true},      // a digital press without an analog value is kept
      {5, false, 0.02, 0, false},
      {6, true, 0.02, 1, true},
      {5, true, 0.0, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.analog) + " dz " + std::to_string(c.deadzone));
    PadShaping shaping;
    shaping.triggerDeadzone = c.deadzone;
    DsuPadState::Fields f;
    f.analogR2 = c.analog;
    // Button B shares the byte with R2 and shows that only the trigger's bit is cleared.
    f.buttons2 = dsu::kButtonB | (c.bit ? dsu::kR2 : 0);
    const DsuPadState shaped = shapePadState(DsuPadState(f), shaping, false);
    EXPECT_EQ(shaped.analogR2(), c.wantAnalog);
    EXPECT_EQ((shaped.buttons2() & dsu::kR2) != 0, c.wantBit);
    EXPECT_TRUE(shaped.buttons2() & dsu::kButtonB);
  }
}

TEST(PadShapingTest, RumbleOffSendsNoneAndIntensityScales) {
  PadShaping shaping;
  EXPECT_EQ(shapeRumble(200, shaping), 200);
  shaping.rumbleStrength = 0.5;
  EXPECT_EQ(shapeRumble(200, shaping), 100);
  EXPECT_EQ(shapeRumble(0, shaping), 0);  // a stop stays a stop
  shaping.rumbleStrength = 0.1;
  // 3 * 0.1 is 0.3 and would round to 0, which means stop, so a nonzero request is raised to at
  // least 1.
  EXPECT_EQ(shapeRumble(3, shaping), 1);  // some rumble asked, some given
  shaping.rumbleEnabled = false;
  // Disabled rumble gives no value at all, which differs from 0, and that holds for a stop too.
  EXPECT_EQ(shapeRumble(200, shaping), std::nullopt);
  EXPECT_EQ(shapeRumble(0, shaping), std::nullopt);
}

TEST(PadShapingTest, BroadcastPeriods) {
  PadShaping shaping;
  // The default rate gives a period of 0, so a caller must not divide by it.
  EXPECT_EQ(shaping.broadcastPeriod().count(), 0);
  shaping.broadcastRate = DsuBroadcastRateMode::hz250;
  EXPECT_EQ(shaping.broadcastPeriod().count(), 4000);
  shaping.broadcastRate = DsuBroadcastRateMode::hz125;
  EXPECT_EQ(shaping.broadcastPeriod().count(), 8000);
  shaping.broadcastRate = DsuBroadcastRateMode::hz60;
  // Periods are whole microseconds: 1000000 / 60 is 16666.67, and the fraction is dropped.
  EXPECT_EQ(shaping.broadcastPeriod().count(), 16666);
}

TEST(PadShapingTest, RestingStateLetsGoOfEverythingAndKeepsWhatThePadIs) {
  const DsuPadState resting = restingPadState(sample());
  // Starts from default Fields, so buttons, sticks, triggers, touch and motion must all be back at
  // their defaults; only the four values set below survive.
  DsuPadState::Fields want;
  want.motionTimestampUs = 123456;
  want.battery = 2;
  want.connectionType = 1;
  want.model = 2;
  EXPECT_EQ(resting.fields(), want);
  // Emulators read it as a pad lying still: gravity alone.
  EXPECT_EQ(turnIntoPadAxes(resting, true).accelerometer(), (DsuVector3{0, -1, 0}));
  EXPECT_EQ(turnIntoPadAxes(resting, true).gyroscope(), DsuVector3{});
}

TEST(PadShapingTest, TurnIntoPadAxes) {
  DsuPadState::Fields f;
  f.accelerometer = {1, 2, 3};
  f.gyroscope = {4, 5, 6};
  const DsuPadState turned = turnIntoPadAxes(DsuPadState(f), true);
  // The accelerometer maps to (-x, -z, y) and the gyroscope to (x, z, y), without sign changes.
  EXPECT_EQ(turned.accelerometer(), (DsuVector3{-1, -3, 2}));
  EXPECT_EQ(turned.gyroscope(), (DsuVector3{4, 6, 5}));
  EXPECT_EQ(turnIntoPadAxes(DsuPadState(), false).accelerometer(), (DsuVector3{-0.0, -0.0, 0}));
  // With the flag set, an all-zero accelerometer becomes gravity alone, (0, -1, 0); without it,
  // the zeros stay.
  EXPECT_EQ(turnIntoPadAxes(DsuPadState(), true).accelerometer(), (DsuVector3{0, -1, 0}));
}

}  // namespace
}  // namespace kestrune
