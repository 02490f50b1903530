/*
 * Narrows the permission cubit's state stream to flips of the accessibility answer, comparing each
 * state with the last one, seeded at subscription.
 */
#include "app/features/stream_deck/accessibility_permission_source.h"

namespace kestrune {

StreamSubscription PermissionCubitAccessibility::listen(std::function<void(bool granted)> onChange) {
  return permissions_->listen([last = isGranted(), onChange = std::move(onChange)](const PermissionState& state) mutable {
    const bool granted = state.isAccessibilityGranted();
    if (granted == last) return;
    last = granted;
    if (onChange) onChange(granted);
  });
}

}  // namespace kestrune
