#pragma once
// One use case per window operation, each over the window service.

#include <memory>

#include "app/features/window/window_service.h"

namespace kestrune {

class WindowUseCase {
 public:
  explicit WindowUseCase(std::shared_ptr<WindowService> service) : service_(std::move(service)) {}

 protected:
  std::shared_ptr<WindowService> service_;
};

class InitializeWindowUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  void call(std::pair<double, double> normalSize, WindowService::SnapshotDone done) {
    service_->initialize(normalSize, std::move(done));
  }
};

class WatchWindowStatusUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  BroadcastStream<WindowStatusSnapshot>& call() { return service_->watchStatus(); }
};

class MinimizeWindowUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  void call() { service_->minimize(); }
};

class ToggleMaximizeWindowUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  void call() { service_->toggleMaximize(); }
};

class CloseWindowUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  void call() { service_->close(); }
};

class StartWindowDragUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  void call() { service_->startDragging(); }
};

class SetAlwaysOnTopWindowUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  void call(bool onTop) { service_->setAlwaysOnTop(onTop); }
};

struct WindowUseCases {
  std::shared_ptr<InitializeWindowUseCase> initialize;
  std::shared_ptr<WatchWindowStatusUseCase> watchStatus;
  std::shared_ptr<MinimizeWindowUseCase> minimize;
  std::shared_ptr<ToggleMaximizeWindowUseCase> toggleMaximize;
  std::shared_ptr<CloseWindowUseCase> close;
  std::shared_ptr<StartWindowDragUseCase> startDrag;
  std::shared_ptr<SetAlwaysOnTopWindowUseCase> setAlwaysOnTop;
};

}  // namespace kestrune
