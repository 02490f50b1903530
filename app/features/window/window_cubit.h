#pragma once
// The window state the screens read. Its density, normal size and maximised flag are kept in the
// persisted-state store under "WindowCubit" and restored at the next start.

#include "app/core/state/hydrated_cubit.h"
#include "app/features/window/window_usecases.h"

namespace kestrune {

class WindowCubit final : public HydratedCubit<WindowState> {
 public:
  // The key of the stored record.
  static constexpr const char* kRecordKey = "WindowCubit";

  explicit WindowCubit(WindowUseCases useCases);
  ~WindowCubit() override;

  // Follows the window from now on: publishes its current state, then every change.
  void initialize(std::function<void()> done = {});
  // Nothing when `density` is the current one; else makes it the active density and publishes it.
  void setUiDensity(AppUiDensity density);
  // compact -> comfortable -> handheld -> compact.
  void cycleUiDensity();
  // The new flag arrives through the window's status.
  void toggleAlwaysOnTop();
  void minimize() { useCases_.minimize->call(); }
  void toggleMaximize() { useCases_.toggleMaximize->call(); }
  void startDragging() { useCases_.startDrag->call(); }
  void closeWindow() { useCases_.close->call(); }

  void close() override;

  // The stored record's form; fromJson throws on a value of the wrong type.
  static nlohmann::json recordOf(const WindowState& state);
  static WindowState stateOfRecord(const nlohmann::json& record);

 protected:
  std::optional<WindowState> fromJson(const nlohmann::json& json) override { return stateOfRecord(json); }
  nlohmann::json toJson(const WindowState& state) override { return recordOf(state); }

 private:
  void apply(const WindowStatusSnapshot& snapshot);

  WindowUseCases useCases_;
  StreamSubscription status_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
