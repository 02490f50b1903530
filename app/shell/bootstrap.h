#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/di/app_lifecycle.h"
#include "app/core/di/shell_environment.h"

namespace kestrune {

class AppRootView;

struct BootstrapOptions {
  ShellEnvironment environment;
  GtkWidget* container = nullptr;  // the host's box the root view goes into
  bool uiTest = false;             // UI_TEST: no window shaping, no tray
  std::string initialLocation = "/";
  // Runs the persisted-state store's delayed writes (GLib timers when null).
  std::shared_ptr<TimerScheduler> storeTimers;
  // The cloud start-up step (the program's entry runs runCloudStartupAndWait); none: no backend.
  std::function<void()> backendBootstrap;
};

// Brings the application up in its fixed order: backend, persisted-state store, language, built-in
// layouts, state-holder observer, registration, crash hooks, fonts, root view, then (outside
// UI_TEST) the window and tray. Returns false when a step without a fallback failed; the reason is
// logged.
bool bootstrap(const BootstrapOptions& options);

// The names of the steps run so far, in order ("stateStore", "registration", …).
const std::vector<std::string>& startupSteps();
// Adds a step to the record (the entry point records the splash hide after the first frame).
void recordStartupStep(const char* name);
// The root view built by bootstrap, or null.
AppRootView* bootstrapRootView();
// Drops what bootstrap built (tests): the root view, the registry's entries, the recorded steps.
void resetBootstrap();


}  // namespace kestrune
