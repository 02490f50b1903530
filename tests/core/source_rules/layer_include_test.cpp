// The tree is layered: pure core, the engine layer, the application's services and kit, its
// feature screens, and on top the composition root that wires them together. An include that runs
// from a lower layer up ties a service to a screen (and compiles only because everything links
// into one library), so the rule is checked on the sources themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layer {
  const char* folder;
  std::vector<const char*> mayNotInclude;
};

const std::vector<Layer>& layers() {
  static const std::vector<Layer> table = {
      {"core/src", {"app/", "engine/", "linux/"}},
      {"engine", {"app/", "core/", "linux/"}},
      {"app/core", {"app/features/", "app/shell/", "app/app_entry", "linux/"}},
      {"app/features", {"app/shell/", "app/app_entry", "linux/"}},
      {"app/shell", {"app/app_entry", "linux/"}},
      {"linux", {"app/"}},
  };
  return table;
}

// The quoted includes of a file with their line numbers (one-line comments are skipped).
std::vector<std::pair<int, std::string>> quotedIncludes(std::istream& in) {
  static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::pair<int, std::string>> found;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::smatch match;
    if (std::regex_search(line, match, include)) found.emplace_back(number, match[1].str());
  }
  return found;
}

TEST(LayerIncludes, NoSourceIncludesALayerAboveItsOwn) {
  const char* root = std::getenv("KESTRUNE_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  int files = 0;
  for (const Layer& layer : layers()) {
    const fs::path dir = fs::path(root) / layer.folder;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".cc")) continue;
      ++files;
      std::ifstream in(entry.path());
      for (const auto& [line, path] : quotedIncludes(in)) {
        for (const char* above : layer.mayNotInclude) {
          if (path.rfind(above, 0) == 0) {
            ADD_FAILURE() << fs::relative(entry.path(), root).string() << ":" << line << " includes \"" << path
                          << "\", which sits above " << layer.folder;
          }
        }
      }
    }
  }
  EXPECT_GT(files, 300);
}

}  // namespace
