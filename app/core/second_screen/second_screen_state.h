#pragma once
// The second screen as the screens see it: the service's snapshot and whether a window-list
// refresh started by the holder is running.

#include "app/core/second_screen/second_screen_service.h"

namespace kestrune {

struct SecondScreenState {
  SecondScreenSnapshot snapshot;
  bool isRefreshingWindows = false;

  bool operator==(const SecondScreenState&) const = default;
};

}  // namespace kestrune
