#include "core/src/dsu/pad_shaping.h"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

constexpr int kStickCentre = 128;

// A stick axis as a share of its travel: -1 at 0, 0 at 128, 1 at 255.
double stickShare(int value) {
  const int offset = value - kStickCentre;
  return offset >= 0 ? offset / 127.0 : offset / 128.0;
}

std::int64_t stickValue(double share) {
  const double clamped = std::clamp(share, -1.0, 1.0);
  return kStickCentre + std::lround(clamped >= 0 ? clamped * 127.0 : clamped * 128.0);
}

// Radial deadzone: a stick within `deadzone` of the centre rests there; beyond it the distance is
// stretched so that the edge is still reached, in the direction the stick points.
void shapeStick(std::int64_t& x, std::int64_t& y, double deadzone) {
  if (!(deadzone > 0)) return;
  const double nx = stickShare(static_cast<int>(x));
  const double ny = stickShare(static_cast<int>(y));
  const double magnitude = std::hypot(nx, ny);
  if (magnitude <= deadzone) {
    x = kStickCentre;
    y = kStickCentre;
    return;
  }
  const double scale = (magnitude - deadzone) / (1.0 - deadzone) / magnitude;
  x = stickValue(nx * scale);
  y = stickValue(ny * scale);
}

// A trigger within `deadzone` of its travel is released, and its digital bit with it; beyond it
// the travel is stretched so that a full press is still 255. A digital press the phone sends
// without an analog value is kept.
void shapeTrigger(std::int64_t& analog, int& buttons2, int bit, double deadzone) {
  if (!(deadzone > 0) || analog <= 0) return;
  const double share = analog / 255.0;
  if (share <= deadzone) {
    analog = 0;
    buttons2 &= ~bit;
    return;
  }
  analog = std::clamp<std::int64_t>(std::lround((share - deadzone) / (1.0 - deadzone) * 255.0), 1, 255);
}

}  // namespace

PadShaping PadShaping::of(const DsuSettings& s) {
  PadShaping shaping;
  shaping.gyroEnabled = s.gyroEnabled;
  shaping.accelEnabled = s.accelEnabled;
  shaping.gyroSensitivity = s.gyroSensitivity;
  shaping.gyroDeadzone = s.gyroDeadzone;
  shaping.invertPitch = s.invertGyroPitch;
  shaping.invertYaw = s.invertGyroYaw;
  shaping.invertRoll = s.invertGyroRoll;
  shaping.rotateInPortrait = s.rotateGyroInPortrait;
  shaping.leftStickDeadzone = s.leftStickDeadzone;
  shaping.rightStickDeadzone = s.rightStickDeadzone;
  shaping.triggerDeadzone = s.triggerDeadzone;
  shaping.reportRealBattery = s.reportRealBattery;
  shaping.rumbleEnabled = s.rumbleEnabled;
  shaping.rumbleStrength = s.rumbleStrength;
  shaping.broadcastRate = s.broadcastRateMode;
  return shaping;
}

std::chrono::microseconds PadShaping::broadcastPeriod() const {
  switch (broadcastRate) {
    case DsuBroadcastRateMode::eventDriven: return std::chrono::microseconds{0};
    case DsuBroadcastRateMode::hz250: return std::chrono::microseconds{1'000'000 / 250};
    case DsuBroadcastRateMode::hz125: return std::chrono::microseconds{1'000'000 / 125};
    case DsuBroadcastRateMode::hz60: return std::chrono::microseconds{1'000'000 / 60};
  }
  return std::chrono::microseconds{0};
}

DsuPadState shapePadState(const DsuPadState& state, const PadShaping& shaping, bool portraitLayout) {
  DsuPadState::Fields f = state.fields();

  shapeStick(f.leftStickX, f.leftStickY, shaping.leftStickDeadzone);
  shapeStick(f.rightStickX, f.rightStickY, shaping.rightStickDeadzone);
  shapeTrigger(f.analogL2, f.buttons2, dsu::kL2, shaping.triggerDeadzone);
  shapeTrigger(f.analogR2, f.buttons2, dsu::kR2, shaping.triggerDeadzone);

  DsuVector3& g = f.gyroscope;
  DsuVector3& a = f.accelerometer;
  if (portraitLayout && shaping.rotateInPortrait) {
    // The sensors' X/Y turned by 90 degrees about the screen's normal (the pad's y): a phone held
    // upright reads as one held sideways. In the pad's axes the turn of the phone's (x, y) into
    // (-y, x) moves the gyro's (x, z) to (-z, x) and the accelerometer's to (z, -x).
    g = DsuVector3{-g.z, g.y, g.x};
    a = DsuVector3{a.z, a.y, -a.x};
  }
  if (!shaping.gyroEnabled || std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z) < shaping.gyroDeadzone) {
    g = DsuVector3{};
  } else {
    g = DsuVector3{g.x * shaping.gyroSensitivity, g.y * shaping.gyroSensitivity, g.z * shaping.gyroSensitivity};
    if (shaping.invertPitch) g.x = -g.x;
    if (shaping.invertYaw) g.y = -g.y;
    if (shaping.invertRoll) g.z = -g.z;
  }
  if (!shaping.accelEnabled) a = DsuVector3{};

  f.battery = shapeBatteryCode(f.battery, shaping);
  return DsuPadState(f);
}

std::optional<int> shapeRumble(int intensity, const PadShaping& shaping) {
  if (!shaping.rumbleEnabled) return std::nullopt;
  const int asked = std::clamp(intensity, 0, 255);
  if (asked == 0) return 0;
  return std::clamp(static_cast<int>(std::lround(asked * shaping.rumbleStrength)), 1, 255);
}

int shapeBatteryCode(int code, const PadShaping& shaping) {
  return shaping.reportRealBattery ? code : PadShaping::kFixedBatteryCode;
}

DsuPadState turnIntoPadAxes(const DsuPadState& phoneState, bool gravityWhenMissing) {
  const DsuVector3& a = phoneState.accelerometer();
  const DsuVector3& g = phoneState.gyroscope();
  const bool missing = a.x == 0 && a.y == 0 && a.z == 0;
  const DsuVector3 accel = gravityWhenMissing && missing ? DsuVector3{0, -1, 0} : DsuVector3{-a.x, -a.z, a.y};
  return phoneState.copyWith(accel, DsuVector3{g.x, g.z, g.y}, phoneState.motionTimestampUs());
}

DsuPadState restingPadState(const DsuPadState& last) {
  DsuPadState::Fields f;
  f.motionTimestampUs = last.motionTimestampUs();
  f.battery = last.battery();
  f.connectionType = last.connectionType();
  f.model = last.model();
  return DsuPadState(f);
}

}  // namespace kestrune
