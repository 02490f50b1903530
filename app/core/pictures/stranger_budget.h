#pragma once
// What strangers' pictures (those devices, the relay and other accounts' rows name) may cost the
// program, all of them together: the CPU time of the picture helpers that decode them, counted by
// the kernel, and the bytes the program holds for them. A picture that is valid but dear to decode
// costs as much as a bomb, so what is charged is what each one really cost, not only its failure.
//
// The CPU time is a bucket that fills at a steady rate up to a small capacity. A stranger's turn (its
// fetch and its decode) starts only when the bucket holds the most one decode may take (the helper's
// CPU limit) for it and for every turn already running; what the helper really took is charged when
// it ends and the rest given back. So in any 40 s the helpers spend at most the capacity plus 40 s
// of the rate, however many sources, rows and valid pictures there are; when the budget is spent,
// strangers' pictures wait for their turn (the queue serves sources in turn). A picture that costs
// little (an avatar, a background decoded at the size of its tile) gives nearly all back at once.
//
// Decoding a stranger's picture runs in one helper at a time: a progressive picture's helper holds
// all its coefficients, and two of those beside the bytes the program holds passed 64 MB.
//
// Every picture fetched but the user's own is a stranger's, official or not, wherever it is kept;
// the user's own pictures are charged to a budget of their own (another instance), so strangers
// never use it up. UI thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace kestrune {

struct StrangerBudgetSettings {
  // The CPU seconds the bucket holds at most, and how many it gains each second. Less than two
  // turns' reserve: one stranger's turn at a time (two dear pictures' bytes in the program beside
  // one helper's coefficients passed 64 MB).
  double cpuCapacity = 3.5;
  double cpuPerSecond = 0.08;
  // What one turn reserves: the most a picture helper may take (its CPU limit).
  double cpuPerTurn = 2.0;
  // The bytes the program keeps for strangers' pictures at most before new turns wait.
  std::size_t heldBytes = 24u * 1024 * 1024;
};

// The side of the square a picture is decoded into and kept at, for a view that draws it at most
// `side` pixels wide or high (0: not known): a few steps, so that views of nearly one size share
// one copy. Thumbnails (avatars) are kept at 128; nothing is kept larger than 2048.
int keptPictureSide(bool thumbnail, int side);
// Every side `keptPictureSide` gives.
inline constexpr int kKeptPictureSides[] = {128, 256, 512, 1024, 2048};

class StrangerBudget {
 public:
  explicit StrangerBudget(StrangerBudgetSettings settings = {});

  // Whether one more turn may start now, with `heldBytes` kept for strangers' pictures.
  bool mayStart(std::int64_t nowUs, std::size_t heldBytes);
  // How long until the CPU bucket allows one more turn (0 when it does now).
  std::int64_t waitUs(std::int64_t nowUs);
  // A turn starts: its reserve is taken from the bucket.
  void beginTurn(std::int64_t nowUs);
  // A turn ended: its reserve goes back (what it cost was charged through `charge`).
  void endTurn(std::int64_t nowUs);
  // What a helper that decoded `source`'s picture took (a turn's, or a disk copy's).
  void charge(const std::string& source, double cpuSeconds, std::int64_t nowUs);
  // What a source was charged lately (decays as the bucket fills), for the log.
  double charged(const std::string& source) const;

  // Runs `decode` now when no other stranger's decode runs, else when the ones before it ended.
  void runDecode(std::function<void()> decode);
  // A stranger's decode ended: the next one waiting runs.
  void decodeEnded();
  std::size_t decodesWaiting() const { return decodes_.size(); }

  int runningTurns() const { return running_; }
  double balance(std::int64_t nowUs);

 private:
  void refill(std::int64_t nowUs);

  const StrangerBudgetSettings settings_;
  double balance_;
  std::int64_t refilledUs_ = 0;
  int running_ = 0;
  std::map<std::string, double> bySource_;
  bool decoding_ = false;
  std::deque<std::function<void()>> decodes_;
};

}  // namespace kestrune
