#pragma once
// What the player's controller settings do to a pad state before emulators and virtual pads get
// it: the motion switches, gyro sensitivity, deadzone, axis inversion and the portrait turn, the
// radial stick deadzones, the trigger deadzone, the battery report, the rumble strength and the
// rate the DSU server streams at. A plain value taken from the settings record; the room's frame
// thread keeps one and applies it to every frame.

#include <chrono>
#include <optional>

#include "core/src/dsu/dsu_models.h"
#include "core/src/dsu/dsu_settings.h"

namespace kestrune {

struct PadShaping {
  // The battery code sent while the phone's own level is not reported: "full", what a connected
  // pad reports before the phone said anything.
  static constexpr int kFixedBatteryCode = 5;

  bool gyroEnabled = true;
  bool accelEnabled = true;
  double gyroSensitivity = 1.0;
  double gyroDeadzone = 0.0;  // degrees per second
  bool invertPitch = false;
  bool invertYaw = false;
  bool invertRoll = false;
  bool rotateInPortrait = false;
  double leftStickDeadzone = 0.05;  // share of the stick's travel
  double rightStickDeadzone = 0.05;
  double triggerDeadzone = 0.02;  // share of the trigger's travel
  bool reportRealBattery = true;
  bool rumbleEnabled = true;
  double rumbleStrength = 1.0;
  DsuBroadcastRateMode broadcastRate = DsuBroadcastRateMode::eventDriven;

  // The record's values (already clamped into their ranges by the record).
  static PadShaping of(const DsuSettings& settings);

  // The shortest time between two frames of one slot to the emulators; zero sends every frame.
  std::chrono::microseconds broadcastPeriod() const;

  friend bool operator==(const PadShaping&, const PadShaping&) = default;
};

// `state` as emulators read it (motion already turned into the pad's axes: gyro x pitch, y yaw,
// z roll). `portraitLayout`: the phone shows a portrait layout, where "Rotate Gyro Axes in Portrait
// Layout" turns the sensors' X/Y by 90 degrees. Everything the settings do not touch is kept as
// it is; with a deadzone of 0 an axis is passed through unchanged.
DsuPadState shapePadState(const DsuPadState& state, const PadShaping& shaping, bool portraitLayout);

// The rumble intensity (0..255) to pass to the phone, or none while rumble is off. A request that
// asks for some rumble is never scaled down to none.
std::optional<int> shapeRumble(int intensity, const PadShaping& shaping);

// The battery code to report for a phone whose own code is `code`.
int shapeBatteryCode(int code, const PadShaping& shaping);

// The phone's motion turned into the axes emulators read: gyro (x, z, y), accelerometer
// (-x, -z, y). With `gravityWhenMissing` an accelerometer that reads all zero (a phone without
// one) reads as gravity alone, (0, -1, 0), as emulators expect of a pad at rest.
DsuPadState turnIntoPadAxes(const DsuPadState& phoneState, bool gravityWhenMissing);

// What a phone that lets go leaves, in the phone's own axes: nothing pressed, sticks centred,
// triggers released, no touch, no rotation and no acceleration (which turnIntoPadAxes with
// `gravityWhenMissing` reports as gravity alone); battery, model, connection and time of `last`.
DsuPadState restingPadState(const DsuPadState& last);

}  // namespace kestrune
