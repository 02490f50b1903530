#include "linux/runner/linux_bridge/controller_name.h"

#include "core/src/common/text_sanitize.h"

namespace kestrune_bridge {

std::string SanitizeControllerName(std::string_view name, size_t max_bytes) {
  // A zero byte would end the kernel's copy early; it is dropped like any other control character.
  return kestrune::text::CleanName(name, max_bytes);
}

}  // namespace kestrune_bridge
