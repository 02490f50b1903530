#include "engine/engine.h"

#include <gmodule.h>

#include <vector>

#include "engine/engine_context.h"

namespace kestrune::engine {

namespace {

// What an application was started with. The application may keep the context's pointers for
// as long as it runs, and its code stays loaded until the process ends, so these records do too.
struct AppSession {
  std::shared_ptr<EngineMessenger> messenger;
  std::vector<std::string> arguments;
  std::vector<const char*> argv;
  std::string assets_dir;
  KestruneEngineContext context{};
};

std::vector<std::unique_ptr<AppSession>>& Sessions() {
  static std::vector<std::unique_ptr<AppSession>> sessions;
  return sessions;
}

// The application library's entry points: its main (or null with the loader's reason) and, when
// it has one, the early window description.
struct LoadedApplication {
  KestruneAppMainFunction main = nullptr;
  KestruneAppInitialWindowFunction initial_window = nullptr;
};

LoadedApplication LoadApplicationLibrary(const std::string& path, std::string* error) {
  GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
  if (!module) {
    *error = g_module_error();
    return {};
  }
  gpointer symbol = nullptr;
  if (!g_module_symbol(module, KESTRUNE_APP_MAIN_SYMBOL, &symbol) || !symbol) {
    *error = g_module_error();
    g_module_close(module);
    return {};
  }
  LoadedApplication loaded;
  loaded.main = reinterpret_cast<KestruneAppMainFunction>(symbol);
  gpointer window_symbol = nullptr;
  if (g_module_symbol(module, KESTRUNE_APP_INITIAL_WINDOW_SYMBOL, &window_symbol) && window_symbol) {
    loaded.initial_window = reinterpret_cast<KestruneAppInitialWindowFunction>(window_symbol);
  }
  // The application registers types and leaves callbacks in toolkit objects, so its code must
  // never be unloaded.
  g_module_make_resident(module);
  return loaded;
}

}  // namespace

Engine::Engine(Project project, GtkWidget* view)
    : project_(std::move(project)),
      view_(view),
      messenger_(std::make_shared<EngineMessenger>()),
      plugins_(std::make_shared<PluginRegistrar::Store>()) {}

Engine::~Engine() { Shutdown(); }

bool Engine::Load(std::string* error) {
  if (entry_) return true;
  std::string reason;
  LoadedApplication loaded = LoadApplicationLibrary(project_.app_library_path(), &reason);
  if (!loaded.main) {
    if (error) *error = reason;
    return false;
  }
  entry_ = loaded.main;
  initial_window_ = loaded.initial_window;
  return true;
}

bool Engine::InitialWindow(KestruneInitialWindow* window) const {
  if (!initial_window_ || !window) return false;
  KestruneInitialWindow answer = *window;
  if (initial_window_(&answer) != 0) return false;
  answer.version = window->version;
  *window = answer;
  return true;
}

bool Engine::Run(GtkWidget* container, std::string* error) {
  if (running_) return true;
  if (!Load(error)) return false;
  KestruneAppMainFunction entry = entry_;
  running_ = true;

  auto session = std::make_unique<AppSession>();
  session->messenger = messenger_;
  session->arguments = project_.entrypoint_arguments();
  for (const std::string& argument : session->arguments) session->argv.push_back(argument.c_str());
  session->argv.push_back(nullptr);
  session->assets_dir = project_.assets_dir();
  session->context.version = KESTRUNE_ENGINE_CONTEXT_VERSION;
  session->context.messenger = messenger_.get();
  session->context.argc = static_cast<int>(session->arguments.size());
  session->context.argv = session->argv.data();
  session->context.container = container;
  session->context.assets_dir = session->assets_dir.c_str();
  const KestruneEngineContext* context = &session->context;
  Sessions().push_back(std::move(session));

  int status = entry(context);
  if (status != 0) {
    g_log("kestrune-engine", G_LOG_LEVEL_WARNING, "the application's entry point returned %d",
          status);
  }
  return true;
}

std::shared_ptr<PluginRegistrar> Engine::GetRegistrarForPlugin(const std::string& plugin_name) {
  return std::make_shared<PluginRegistrar>(plugin_name, messenger_, view_, plugins_);
}

void Engine::Shutdown() {
  plugins_->Close();
  messenger_->Shutdown();
}

}  // namespace kestrune::engine
