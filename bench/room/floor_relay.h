#pragma once
// The least any relay must do for the same load, as a yardstick for the room: one blocking poll()
// loop over plain sockets that parses each phone frame, builds one pad-data packet and sends it to
// the slot's emulators. No GLib, no pairing, no player bookkeeping. Phones are told apart by the
// mark in their frames (the L2 byte carries the phone's number).

#include <atomic>
#include <cstdint>
#include <memory>

#include "bench/room/room_peers.h"

namespace kestrune::room_bench {

class FloorRelay {
 public:
  // Binds the phones' port and the two emulator ports on 127.0.0.1; null when one cannot be bound.
  static std::unique_ptr<FloorRelay> bind();
  ~FloorRelay();
  std::uint16_t phonePort() const { return phonePort_; }
  std::uint16_t baseRelayPort() const { return relayPort_; }
  // Serves until stop() (from any thread); answers sampleCpu() between two datagrams.
  void run();
  void stop() { stopping_.store(true); }
  // The relay thread's CPU time, read on that thread; call from another thread while run() runs.
  CpuTimes sampleCpu();

 private:
  struct State;
  explicit FloorRelay(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::uint16_t phonePort_ = 0;
  std::uint16_t relayPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> sampleRequested_{0};
  std::atomic<int> sampleServed_{0};
  CpuTimes sample_;
};

}  // namespace kestrune::room_bench
