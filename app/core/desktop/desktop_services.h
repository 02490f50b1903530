#pragma once
// The application's halves of the smaller desktop plugins: URL opener, file chooser, screen
// information and deep links.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/desktop/plugin_channel.h"

namespace kestrune {

// Opens web and mail addresses, and folders, with the desktop's default program.
class UrlOpener {
 public:
  explicit UrlOpener(engine::BinaryMessenger* messenger);
  // False at once for anything but an http, https or mailto address; else whether a program took it.
  void openUrl(const std::string& url, std::function<void(bool opened)> done = nullptr);
  // Shows a folder in the desktop's file manager. False at once for anything but an absolute
  // path; the host opens nothing that is not an existing folder.
  void openFolder(const std::string& path, std::function<void(bool opened)> done = nullptr);

 private:
  PluginChannel channel_;
};

struct FileChooserOptions {
  std::string title;
  std::string acceptLabel;
  std::vector<std::string> extensions;  // without the dot; empty: any file
  std::string initialDirectory;
  std::string suggestedName;  // save only
};

// The desktop's open and save dialogs. Nothing (nullopt) on cancel or without a host.
class FileChooser {
 public:
  explicit FileChooser(engine::BinaryMessenger* messenger);
  void openFile(const FileChooserOptions& options, std::function<void(std::optional<std::string> path)> done);
  void saveFile(const FileChooserOptions& options, std::function<void(std::optional<std::string> path)> done);

 private:
  void choose(const char* method, const FileChooserOptions& options,
              std::function<void(std::optional<std::string>)> done);
  PluginChannel channel_;
};

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct ScreenInfo {
  ScreenRect frame;         // the monitor
  ScreenRect visibleFrame;  // without panels
  int scaleFactor = 1;
  std::string name;
};

// The monitor that holds the window.
class ScreenInfoReader {
 public:
  explicit ScreenInfoReader(engine::BinaryMessenger* messenger);
  void getWindowScreen(std::function<void(std::optional<ScreenInfo>)> done);

 private:
  PluginChannel channel_;
};

// The program's own link it was started with ("kestrune://…"), if any.
class DeepLinks {
 public:
  explicit DeepLinks(engine::BinaryMessenger* messenger);
  void getInitialLink(std::function<void(std::optional<std::string> link)> done);

 private:
  PluginChannel channel_;
};

}  // namespace kestrune
