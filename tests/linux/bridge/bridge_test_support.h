#pragma once
// Shared by the bridge tests: GLib log capture and small value builders.

#include <glib-object.h>

#include <string>
#include <vector>

namespace kestrune::bridge_test {

// Collects the log lines of one domain while it lives.
class LogCapture {
 public:
  explicit LogCapture(const char* domain) : domain_(domain) {
    id_ = g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_RECURSION),
                            &LogCapture::Handle, this);
  }
  ~LogCapture() { g_log_remove_handler(domain_.c_str(), id_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  bool Contains(const std::string& text) const {
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static void Handle(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<LogCapture*>(self)->lines_.emplace_back(message != nullptr ? message : "");
  }
  std::string domain_;
  guint id_ = 0;
  std::vector<std::string> lines_;
};

// Owns one reference to a GObject.
template <typename T>
class Ref {
 public:
  explicit Ref(T* object = nullptr) : object_(object) {}
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return object_; }
  // Takes over `object` (one reference), releasing the one held before.
  void reset(T* object) {
    if (object_ != nullptr) g_object_unref(object_);
    object_ = object;
  }
  operator T*() const { return object_; }

 private:
  T* object_;
};

}  // namespace kestrune::bridge_test
