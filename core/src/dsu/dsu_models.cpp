/*
 * Enforces the 0..255 range of sticks and triggers in the one constructor that takes fields;
 * copyWith builds its result through it too.
 */
#include "core/src/dsu/dsu_models.h"

#include "core/src/dsu/wire_bytes.h"

namespace kestrune {

DsuPadState::DsuPadState(const Fields& fields) : f_(fields) {
  // An axis of 300 becomes 255 and -5 becomes 0; the other fields are stored as given.
  for (std::int64_t* axis : {&f_.leftStickX, &f_.leftStickY, &f_.rightStickX, &f_.rightStickY,
                             &f_.analogL2, &f_.analogR2}) {
    *axis = wire::clampInt(*axis, 0, 255);
  }
}

DsuPadState DsuPadState::copyWith(const DsuVector3& accelerometer, const DsuVector3& gyroscope,
                                  std::int64_t motionTimestampUs) const {
  Fields next = f_;
  next.accelerometer = accelerometer;
  next.gyroscope = gyroscope;
  next.motionTimestampUs = motionTimestampUs;
  return DsuPadState(next);
}

}  // namespace kestrune
