// What the updater reads back: the restart helper's result file (from the private data folder, but
// left by another process) and a release's signed checksum text (from the network, read after its
// signature verified). Neither may crash; a signed text that is accepted names a package of the
// version it reports, under the file name the release script gives it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/src/update/release_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)updateInstallResultFromText(text);
  if (const auto release = signedReleaseFromText(text)) {
    if (release->sha256.size() != 64 || release->version.empty() ||
        release->fileName != releasePackageFileName(release->version, release->kind) ||
        release->fileName.find('/') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
