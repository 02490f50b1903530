#pragma once
// Picks per-platform code. The program is built for Linux only, so the Linux branch wins whenever
// there is one.

#include <functional>
#include <optional>
#include <vector>

namespace kestrune {

struct PlatformSwitcher {
  template <class T>
  static std::optional<T> resolve(const std::function<T()>& linux, const std::function<T()>& fallback = {}) {
    if (linux) return linux();
    if (fallback) return fallback();
    return std::nullopt;
  }
  template <class T>
  static std::optional<T> guard(const std::function<T()>& builder) {
    return resolve<T>(builder);
  }
  // A view builder returning null stands for "no view": the caller gets an empty one.
  template <class View, class Empty>
  static View* view(const std::function<View*()>& builder, Empty makeEmpty) {
    View* built = builder ? builder() : nullptr;
    return built ? built : makeEmpty();
  }
  template <class T>
  static std::vector<T> list(const std::function<std::vector<T>()>& builder) {
    return builder ? builder() : std::vector<T>{};
  }
};

}  // namespace kestrune
