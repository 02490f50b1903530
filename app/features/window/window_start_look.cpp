/*
 * Works out the window's first size, maximised flag and background colour from two saved records,
 * window and settings. Each is read and decoded in its own step, so a bad one does not affect what
 * the other gives.
 */
#include "app/features/window/window_start_look.h"

#include <cmath>
#include <exception>

#include "app/core/storage/state_store.h"
#include "app/features/settings/settings_cubit.h"
#include "app/features/window/window_cubit.h"
#include "core/src/theme/app_colors.h"

namespace kestrune {

WindowStartLook readWindowStartLook() {
  WindowState window;
  if (auto saved = StateStore::readSaved(WindowCubit::kRecordKey); saved.value) {
    try {
      window = WindowCubit::stateOfRecord(*saved.value);
    } catch (const std::exception&) {
      window = WindowState{};  // the holder starts from its defaults too
    }
  }
  bool light = false;
  if (auto saved = StateStore::readSaved(SettingsCubit::kRecordKey); saved.value) {
    try {
      // Light needs a record that decodes to it; everything else stays dark.
      if (auto settings = SettingsCubit::decode(*saved.value)) light = settings->themeMode == ThemeMode::light;
    } catch (const std::exception&) {
      light = false;
    }
  }
  WindowStartLook look;
  look.width = static_cast<int>(std::lround(window.windowWidth));
  look.height = static_cast<int>(std::lround(window.windowHeight));
  look.maximized = window.isMaximized;
  // The mask keeps the low 24 bits: 0xFF102030 becomes 0x102030.
  look.surfaceRgb = (light ? AppColors::light() : AppColors::dark()).background.value & 0xFFFFFFu;
  return look;
}

}  // namespace kestrune
