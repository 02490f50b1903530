// Update tarballs through the real extraction (libarchive) into a fresh folder with a small size
// limit: whatever the bytes, nothing lands outside the folder, nothing but plain files and folders
// is created, and the folder's own mode is left as it was.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <glib.h>

#include "app/core/update/release_package.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One folder for the whole run, removed when libFuzzer ends it (it ends through exit()).
  static fs::path work;
  if (work.empty()) {
    gchar* made = g_dir_make_tmp("kestrune-archive-fuzz-XXXXXX", nullptr);
    if (made == nullptr) std::abort();
    work = made;
    g_free(made);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(work, ignored);
    });
  }
  const fs::path archive = work / "package.tar.gz";
  const fs::path into = work / "into";
  std::error_code ignored;
  fs::remove_all(into, ignored);
  fs::create_directory(into);
  fs::permissions(into, fs::perms::owner_all);
  { std::ofstream(archive, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size)); }

  (void)kestrune::extractReleaseArchive(archive.string(), into.string(), 1u << 20);

  if (fs::status(into).permissions() != fs::perms::owner_all) std::abort();
  for (const auto& entry : fs::directory_iterator(work)) {
    if (entry.path() != archive && entry.path() != into) std::abort();  // something landed beside it
  }
  std::uintmax_t total = 0;
  for (auto it = fs::recursive_directory_iterator(into); it != fs::recursive_directory_iterator(); ++it) {
    const auto status = fs::symlink_status(it->path());
    if (!fs::is_regular_file(status) && !fs::is_directory(status)) std::abort();
    if (fs::is_regular_file(status)) total += fs::file_size(it->path());
    if ((status.permissions() & (fs::perms::set_uid | fs::perms::set_gid)) != fs::perms::none) std::abort();
  }
  if (total > (1u << 20)) std::abort();
  return 0;
}
