#pragma once
// The pairing room's peers for the load run: phones that pair with a signed hello and stream pad
// data, and emulators subscribed to one slot of the room's DSU server. They use plain blocking
// sockets on loopback so they can run on their own threads while the room owns the main loop.
//
// Every frame a phone sends carries its own sequence number in the four stick bytes and the
// phone's number (1..8) in the L2 byte; the room passes those bytes through unchanged, so an
// emulator can tell which frame arrived, from which phone, and how long it took.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/platform/unique_fd.h"
#include "core/src/pairing/dsu_pairing_session.h"

namespace kestrune::room_bench {

// CLOCK_MONOTONIC in nanoseconds, the time base of every send and receive stamp.
std::int64_t monotonicNs();

struct CpuTimes {
  std::int64_t userUs = 0;
  std::int64_t systemUs = 0;
};
// The calling thread's CPU time (getrusage, so system calls count).
CpuTimes thisThreadCpu();

// Puts the calling thread at real-time priority (SCHED_FIFO at `priority`, not passed on to
// children it starts), so that the harness's phones and emulators are not what waits for a
// processor on a busy machine and the figures are the served side's. Returns "" when granted,
// else why not (the thread keeps its normal scheduling).
std::string raiseThisThreadToRealtime(int priority);

// Datagrams the kernel dropped because a receive buffer was full (the drops column of
// /proc/net/udp), on sockets bound to `port` and on all other UDP sockets of this network
// namespace; run in a fresh namespace, that is this program's sockets only.
struct KernelDrops {
  std::uint64_t atPort = 0;
  std::uint64_t elsewhere = 0;
};
KernelDrops kernelDrops(std::uint16_t port);

// A UDP socket bound on a loopback address; receives wait at most kReceiveTimeout.
class LoopbackSocket {
 public:
  static constexpr std::chrono::milliseconds kReceiveTimeout{20};
  // Null when the address cannot be bound. With `stampArrivals` the kernel stamps each datagram
  // as it reaches the socket (SO_TIMESTAMPNS), so the time it arrived does not depend on when this
  // socket's thread got a processor to read it.
  static std::unique_ptr<LoopbackSocket> bind(const std::string& address, bool stampArrivals = false);
  bool sendTo(std::span<const std::uint8_t> bytes, std::uint16_t port) const;
  // The size of the datagram received into `buffer`, or nullopt when none came in time; with
  // `arrivedNs`, when it reached the socket (CLOCK_MONOTONIC, ns; the time of the read where the
  // kernel stamped nothing).
  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer, std::int64_t* arrivedNs = nullptr) const;
  // Throws away whatever is waiting, without blocking.
  void drain() const;

 private:
  explicit LoopbackSocket(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// When each frame of one phone left, by sequence number (1..capacity); 0 = never sent.
class SendLog {
 public:
  explicit SendLog(std::size_t capacity);
  std::size_t capacity() const { return capacity_; }
  // The next sequence number, stamped with the current time just before it is sent; nullopt when full.
  std::optional<std::uint32_t> stampNext();
  std::int64_t sentAtNs(std::uint32_t sequence) const;
  std::uint32_t sentCount() const { return sent_.load(std::memory_order_acquire); }

 private:
  std::size_t capacity_;
  std::unique_ptr<std::atomic<std::int64_t>[]> sentAt_;
  std::atomic<std::uint32_t> sent_{0};
};

class SimulatedPhone {
 public:
  SimulatedPhone(int phoneNumber, std::unique_ptr<LoopbackSocket> socket, std::uint32_t serverId)
      : phoneNumber_(phoneNumber), socket_(std::move(socket)), serverId_(serverId) {}
  // Sends the pair hello built from the QR code's session (again while unanswered) and waits for
  // the accepted ack; the DSU slot it names, or nullopt after `patience`.
  std::optional<int> pair(const DsuPairingSession& session, std::uint16_t roomPort, int requestedSlot,
                          std::chrono::milliseconds patience);
  // Sends one frame every 1/rateHz s from `startNs` (absolute) until `stopNs`. A tick missed by
  // more than one period (the thread was not scheduled) is skipped, as a phone's sensor loop would.
  void stream(std::uint16_t roomPort, int rateHz, std::int64_t startNs, std::int64_t stopNs, SendLog& log);
  std::uint32_t skippedTicks() const { return skipped_; }

 private:
  int phoneNumber_;
  std::unique_ptr<LoopbackSocket> socket_;
  std::uint32_t serverId_;
  std::uint32_t skipped_ = 0;
};

// What one emulator saw of its phone's frames.
struct EmulatorTally {
  // One per distinct frame, from the phone's send to the frame reaching the emulator's socket (the
  // kernel's stamp: the emulator's own wait for a processor is not the server's).
  std::vector<std::uint32_t> latenciesNs;
  std::uint32_t worstReadNs = 0;  // the worst frame as the emulator's thread read it
  std::vector<std::uint32_t> sequences;    // the frame of each latency
  std::uint32_t distinctFrames = 0;
  std::uint32_t duplicates = 0;  // frames seen again (the answer to a renewed subscription)
  std::uint32_t foreign = 0;     // frames of another phone, or on another slot
  std::vector<bool> seen;        // by sequence number
};

class SimulatedEmulator {
 public:
  SimulatedEmulator(std::unique_ptr<LoopbackSocket> socket, std::uint16_t relayPort, int slot, int phoneNumber)
      : socket_(std::move(socket)), relayPort_(relayPort), slot_(slot), phoneNumber_(phoneNumber) {}
  // Asks the room's DSU server for pad data of its slot (as emulators do about once a second).
  void subscribe() const;
  // Subscribes until the room answers with a pad-data packet for the slot.
  bool awaitSubscription(std::chrono::milliseconds patience) const;
  // Receives until `stop`, renewing the subscription every second.
  void receiveUntil(const std::atomic<bool>& stop, const SendLog& log);
  const EmulatorTally& tally() const { return tally_; }
  int phoneNumber() const { return phoneNumber_; }

 private:
  std::unique_ptr<LoopbackSocket> socket_;
  std::uint16_t relayPort_;
  int slot_;
  int phoneNumber_;
  EmulatorTally tally_;
};

}  // namespace kestrune::room_bench
