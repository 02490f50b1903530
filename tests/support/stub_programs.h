// Stand-ins for system programs (wpctl, playerctl, ufw, pkexec, ...): small shell scripts in a
// temporary folder put first on PATH, so the host's real spawning path runs against them. Every
// stub appends one line "name arg1 arg2 ..." to a shared log before its body runs.
#pragma once

#include <string>
#include <vector>

namespace kestrune::testing {

class StubPrograms {
 public:
  StubPrograms();
  ~StubPrograms();
  StubPrograms(const StubPrograms&) = delete;
  StubPrograms& operator=(const StubPrograms&) = delete;

  // `body` is sh; it sees $STUB_DIR (this folder) and the stub's arguments.
  void Add(const std::string& name, const std::string& body);
  void Remove(const std::string& name);
  // Lines of the call log, in order.
  std::vector<std::string> Calls() const;
  void ClearCalls();
  // A file in the stub folder (state the stubs share).
  std::string Path(const std::string& file) const;
  void WriteFile(const std::string& file, const std::string& contents) const;
  std::string ReadFile(const std::string& file) const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string old_path_;
};

}  // namespace kestrune::testing
