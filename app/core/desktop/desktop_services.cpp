/*
 * Sends URL, folder, file dialog, screen and deep link requests to the native host, with one
 * plugin channel per class, and turns the untyped replies into plain C++ values. A failed call or
 * a missing host ends as false or nullopt, and so does a reply of the wrong type where a value is
 * read. Callbacks run before the method returns when a request is refused or there is no host; a
 * reply that comes after the object is destroyed is dropped without calling back.
 */
#include "app/core/desktop/desktop_services.h"

#include "core/src/desktop/desktop_links.h"
#include "engine/desktop_plugin_channels.h"

namespace kestrune {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::plugins::EntryOr;
using engine::plugins::FindEntry;
namespace channels = engine::plugins;

UrlOpener::UrlOpener(engine::BinaryMessenger* messenger) : channel_(messenger, channels::kUrlOpenerChannel) {}

void UrlOpener::openUrl(const std::string& url, std::function<void(bool)> done) {
  // A refused address does not reach the host, and done has already run when openUrl returns.
  if (!isOpenableExternalUrl(url)) {
    if (done) done(false);
    return;
  }
  channel_.call("openUrl", url, [done = std::move(done)](const PluginChannel::Result& r) {
    if (done) done(r.success());
  });
}

void UrlOpener::openFolder(const std::string& path, std::function<void(bool)> done) {
  // The empty test must come first, because front() on an empty string is undefined. "/home/docs"
  // passes, while "docs" and "~/docs" are refused.
  if (path.empty() || path.front() != '/') {
    if (done) done(false);
    return;
  }
  channel_.call("openFolder", path, [done = std::move(done)](const PluginChannel::Result& r) {
    if (done) done(r.success());
  });
}

FileChooser::FileChooser(engine::BinaryMessenger* messenger) : channel_(messenger, channels::kFileChooserChannel) {}

// Both dialogs send the same argument map and differ in the method name alone. done is called
// without a null test, so it must not be empty.
void FileChooser::choose(const char* method, const FileChooserOptions& o,
                         std::function<void(std::optional<std::string>)> done) {
  EncodableList extensions;
  for (const std::string& e : o.extensions) extensions.emplace_back(e);
  EncodableValue arguments(EncodableMap{{"title", o.title},
                                        {"acceptLabel", o.acceptLabel},
                                        {"extensions", EncodableValue(std::move(extensions))},
                                        {"initialDirectory", o.initialDirectory},
                                        {"suggestedName", o.suggestedName}});
  channel_.call(method, std::move(arguments), [done = std::move(done)](const PluginChannel::Result& r) {
    const auto* path = r.success() ? r.value.GetIf<std::string>() : nullptr;
    // An empty path counts as nothing chosen, so a path handed to the caller has at least one
    // character.
    done(path && !path->empty() ? std::optional<std::string>(*path) : std::nullopt);
  });
}

void FileChooser::openFile(const FileChooserOptions& options, std::function<void(std::optional<std::string>)> done) {
  choose("openFile", options, std::move(done));
}

void FileChooser::saveFile(const FileChooserOptions& options, std::function<void(std::optional<std::string>)> done) {
  choose("saveFile", options, std::move(done));
}

ScreenInfoReader::ScreenInfoReader(engine::BinaryMessenger* messenger) : channel_(messenger, channels::kScreenInfoChannel) {}

void ScreenInfoReader::getWindowScreen(std::function<void(std::optional<ScreenInfo>)> done) {
  channel_.call("getWindowScreen", {}, [done = std::move(done)](const PluginChannel::Result& r) {
    if (!r.success() || !r.value.Is<EncodableMap>()) {
      done(std::nullopt);
      return;
    }
    // Reads one rectangle from the reply; if the key is absent, its four numbers stay 0 and the
    // rest of the answer is still delivered.
    auto rect = [&](const char* key) {
      ScreenRect out;
      if (const EncodableValue* v = FindEntry(r.value, key)) {
        out.x = static_cast<int>(EntryOr<int64_t>(*v, "x", 0));
        out.y = static_cast<int>(EntryOr<int64_t>(*v, "y", 0));
        out.width = static_cast<int>(EntryOr<int64_t>(*v, "width", 0));
        out.height = static_cast<int>(EntryOr<int64_t>(*v, "height", 0));
      }
      return out;
    };
    ScreenInfo info{rect("frame"), rect("visibleFrame"), static_cast<int>(EntryOr<int64_t>(r.value, "scaleFactor", 1)),
                    EntryOr<std::string>(r.value, "name", "")};
    done(info);
  });
}

DeepLinks::DeepLinks(engine::BinaryMessenger* messenger) : channel_(messenger, channels::kDeepLinksChannel) {}

void DeepLinks::getInitialLink(std::function<void(std::optional<std::string>)> done) {
  channel_.call("getInitialLink", {}, [done = std::move(done)](const PluginChannel::Result& r) {
    const auto* link = r.success() ? r.value.GetIf<std::string>() : nullptr;
    // A string that isDeepLink rejects is reported like no link at all.
    done(link && isDeepLink(*link) ? std::optional<std::string>(*link) : std::nullopt);
  });
}

}  // namespace kestrune
