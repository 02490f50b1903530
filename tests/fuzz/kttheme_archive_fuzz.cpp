// Theme packages come from other people: the reader must refuse bad input without crashing,
// and whatever it accepts must be writable and readable again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/src/cockpit_theme/kttheme_archive_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const KtThemeArchiveLimits limits{.maxEntries = 64, .maxEntryBytes = 1u << 20, .maxTotalBytes = 4u << 20};
  auto bundle = KtThemeArchiveCodec::decodePackage({data, size}, limits);
  if (!bundle) return 0;
  const KtBytes again = KtThemeArchiveCodec::encodePackage(bundle.value->backgroundBytes, bundle.value->theme);
  if (!KtThemeArchiveCodec::decodePackage(again)) std::abort();
  for (const auto& [name, bytes] : bundle.value->assets) {
    (void)bytes;
    (void)KtThemeArchiveCodec::isContainedEntryName(name);
  }
  return 0;
}
