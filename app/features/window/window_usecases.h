/*
 * Gives each window operation a type of its own that forwards to the shared WindowService, so the
 * registry can hand them out by type and a holder can take them as one bundle. The classes add no
 * state and no checks of their own; results come back through the done callback or the status
 * stream.
 */
#pragma once
// One use case per window operation, each over the window service.

#include <memory>

#include "app/core/di/use_case.h"
#include "app/features/window/window_service.h"

namespace kestrune {

using WindowUseCase = UseCaseOver<WindowService>;

class InitializeWindowUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  void call(std::pair<double, double> normalSize, WindowService::SnapshotDone done) {
    target_->initialize(normalSize, std::move(done));
  }
};

class WatchWindowStatusUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  // This is a reference to the service's own stream, so the service must outlive its use.
  BroadcastStream<WindowStatusSnapshot>& call() { return target_->watchStatus(); }
};

class MinimizeWindowUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  void call() { target_->minimize(); }
};

class ToggleMaximizeWindowUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  void call() { target_->toggleMaximize(); }
};

class CloseWindowUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  void call() { target_->close(); }
};

class StartWindowDragUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  void call() { target_->startDragging(); }
};

class SetAlwaysOnTopWindowUseCase : public WindowUseCase {
 public:
  using WindowUseCase::WindowUseCase;
  void call(bool onTop) { target_->setAlwaysOnTop(onTop); }
};

// The cubit's inline methods call through these pointers without a null check, so they must be
// set. The window module fills the struct by position, so a new field needs the same place there.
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
