// Watching the processes a process starts, from a thread of the test: how many of a name were seen
// and how much memory they held together at most. The picture helper lives for a fraction of a
// second, so the watch looks every millisecond.
#pragma once

#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace kestrune::testing {

// A file of /proc read whole, or "" when it cannot be. The process it describes may end while it is
// read: the read then fails with ESRCH, which a stream iterator throws as an exception (and, on a
// watching thread, ends the whole test program); GLib's reader reports it as a failure.
inline std::string readProcFile(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return {};
  std::string text(contents, length);
  g_free(contents);
  return text;
}

class ChildProcessWatch {
 public:
  // Children of `parent` whose name (as /proc shows it, at most 15 characters) starts with `name`.
  ChildProcessWatch(int parent, std::string name) : parent_(parent), name_(std::move(name)) {
    thread_ = std::thread([this] {
      while (running_) {
        look();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~ChildProcessWatch() { stop(); }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  int seen() const { return seen_; }
  long peakResidentKb() const { return peakKb_; }
  // The most any one of them held.
  long largestResidentKb() const { return largestKb_; }
  int mostAtOnce() const { return mostAtOnce_; }
  // How many there were at the last look.
  int running() const { return runningNow_; }

 private:
  void look() {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    long residentKb = 0;
    int atOnce = 0;
    while (dirent* entry = readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      const std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
      const std::string comm = stat.substr(open + 1, close - open - 1);
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      int ppid = 0;
      rest >> state >> ppid;
      if (ppid != parent_ || comm.rfind(name_.substr(0, 15), 0) != 0) continue;
      ++atOnce;
      pids_.insert(pid);
      std::istringstream status(readProcFile("/proc/" + std::to_string(pid) + "/status"));
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) != 0) continue;
        const long own = std::atol(line.c_str() + 6);
        residentKb += own;
        largestKb_ = std::max<long>(largestKb_, own);
      }
    }
    closedir(proc);
    seen_ = static_cast<int>(pids_.size());
    peakKb_ = std::max<long>(peakKb_, residentKb);
    mostAtOnce_ = std::max<int>(mostAtOnce_, atOnce);
    runningNow_ = atOnce;
  }

  int parent_;
  std::string name_;
  std::set<int> pids_;
  std::atomic<int> seen_{0};
  std::atomic<long> peakKb_{0};
  std::atomic<long> largestKb_{0};
  std::atomic<int> mostAtOnce_{0};
  std::atomic<int> runningNow_{0};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace kestrune::testing
