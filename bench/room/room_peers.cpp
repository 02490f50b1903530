/*
 * Gives the load run its phones and emulators, along with the clocks, loopback sockets and drop
 * counts it measures with. A phone must pair before it streams; stream() then takes a sequence
 * number from a SendLog, hides it in the second touch point and sends the frame to the room. An
 * emulator subscribes on the relay port, reads the mark back and looks the sequence up in the same
 * SendLog to get a latency. That log is the state a phone's thread and an emulator's thread share,
 * so its entries are atomic. The stamps on both sides are on CLOCK_MONOTONIC and can be subtracted
 * directly.
 */
#include "bench/room/room_peers.h"

#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <cmath>

#include "core/src/dsu/dsu_models.h"
#include "core/src/dsu/dsu_packet_builder.h"
#include "core/src/dsu/dsu_packet_framing.h"
#include "core/src/dsu/dsu_packet_parser.h"
#include "core/src/pairing/dsu_pairing_handshake_codec.h"

namespace kestrune::room_bench {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

sockaddr_in loopbackAddress(std::uint16_t port, const char* address = "127.0.0.1") {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address, &to.sin_addr);
  return to;
}

// Reads four bytes as little-endian: 01 02 00 00 gives 0x0201, which is 513. The caller must have
// checked that at + 3 lies inside the span. Each byte is widened before its shift, so a high top
// byte cannot overflow a signed int.
std::uint32_t u32At(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 |
         std::uint32_t(d[at + 3]) << 24;
}

// The deadline is absolute, so a sleep cut short by a signal simply starts again without
// lengthening the wait.
void sleepUntilNs(std::int64_t deadline) {
  const timespec at{static_cast<time_t>(deadline / kNsPerSecond), static_cast<long>(deadline % kNsPerSecond)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

// A phone held in the hand: small motion, gravity mostly on z, the sticks and L2 moving. The
// second touch point carries the marks (the phone in its id, the sequence in its coordinates): the
// player's settings reshape sticks, triggers and motion, and leave the touch points alone.
DsuPadState markedFrame(int phoneNumber, std::uint32_t sequence, std::int64_t nowNs) {
  const double phase = static_cast<double>(sequence) * 0.01;
  DsuPadState::Fields f;
  // The button flips every 250 frames, which is every half second at 500 Hz.
  f.buttons2 = (sequence / 250) % 2 ? dsu::kButtonA : 0;
  f.leftStickX = sequence & 0xFF;
  f.leftStickY = (sequence >> 8) & 0xFF;
  f.rightStickX = 128 + static_cast<int>(100 * std::sin(phase));
  f.rightStickY = 128;
  f.analogL2 = (sequence * 7) & 0xFF;
  // Splits the sequence over two 16-bit coordinates: 70000 becomes x = 4464 and y = 1, and
  // receiveUntil() rebuilds it as 4464 | 1 << 16. Changing the split here means changing it there
  // too.
  f.touch2 = {true, phoneNumber, static_cast<int>(sequence & 0xFFFF), static_cast<int>(sequence >> 16)};
  f.accelerometer = {0.02 * std::sin(phase), 0.05, 0.99};
  f.gyroscope = {1.5 * std::sin(phase), -0.5, 2.0 * std::cos(phase)};
  f.motionTimestampUs = nowNs / 1000;
  f.battery = 5;
  f.connectionType = 2;
  f.model = 2;
  return DsuPadState(f);
}

}  // namespace

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

CpuTimes thisThreadCpu() {
  rusage usage{};
  // RUSAGE_THREAD leaves the other threads' time out, so the call must come from the thread being
  // measured.
  getrusage(RUSAGE_THREAD, &usage);
  return {std::int64_t(usage.ru_utime.tv_sec) * 1'000'000 + usage.ru_utime.tv_usec,
          std::int64_t(usage.ru_stime.tv_sec) * 1'000'000 + usage.ru_stime.tv_usec};
}

std::string raiseThisThreadToRealtime(int priority) {
  const sched_param param{.sched_priority = priority};
  // SCHED_RESET_ON_FORK: a program the thread starts runs under normal scheduling.
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) return {};
  // errno has to be read straight after the failed call, before another library call can overwrite
  // it.
  return std::strerror(errno);
}

KernelDrops kernelDrops(std::uint16_t port) {
  KernelDrops drops;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode, references, pointer;
    std::uint64_t dropped = 0;
    // All thirteen columns must parse, because the drop count is the last one. A short or
    // malformed row is skipped rather than counted as zero.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode >>
          references >> pointer >> dropped)) {
      continue;
    }
    // The local column is hex address, colon, hex port. A port part of 1F90 is parsed in base 16
    // as 8080 and compared with the port in host byte order.
    const auto colon = local.find(':');
    const bool atPort = colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port;
    (atPort ? drops.atPort : drops.elsewhere) += dropped;
  }
  return drops;
}

// ---- socket -------------------------------------------------------------------------------------

std::unique_ptr<LoopbackSocket> LoopbackSocket::bind(const std::string& address, bool stampArrivals) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return nullptr;
  const int on = 1;
  // Stamping is switched on before the bind, so no datagram can reach the socket's port before the
  // option is set.
  if (stampArrivals && setsockopt(fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) return nullptr;
  // Port 0 lets the kernel pick a free port, so many peers can share one loopback address.
  const sockaddr_in local = loopbackAddress(0, address.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return nullptr;
  // The whole timeout goes into the microseconds field (20 ms is 20000), so kReceiveTimeout must
  // stay below one second. This timeout is what lets the loops built on receive() check their
  // deadlines and stop flags while nothing arrives.
  const timeval timeout{0, static_cast<suseconds_t>(std::chrono::microseconds(kReceiveTimeout).count())};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return std::unique_ptr<LoopbackSocket>(new LoopbackSocket(std::move(fd)));
}

bool LoopbackSocket::sendTo(std::span<const std::uint8_t> bytes, std::uint16_t port) const {
  const sockaddr_in to = loopbackAddress(port);
  return ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(bytes.size());
}

std::optional<std::size_t> LoopbackSocket::receive(std::span<std::uint8_t> buffer, std::int64_t* arrivedNs) const {
  iovec vector{buffer.data(), buffer.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  const ssize_t size = ::recvmsg(fd_.get(), &message, 0);
  // A timeout and any other receive error look the same to the caller. An empty datagram is not an
  // error and returns 0.
  if (size < 0) return std::nullopt;
  if (arrivedNs) {
    // The kernel stamps with the wall clock; the offset to the monotonic one is read beside it.
    timespec wall{}, monotonic{};
    // The two clocks are read back to back, because any gap between the readings goes straight
    // into the converted arrival time.
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const std::int64_t monotonicNow = std::int64_t(monotonic.tv_sec) * kNsPerSecond + monotonic.tv_nsec;
    *arrivedNs = monotonicNow;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      // Age of the datagram on the wall clock. With a stamp of 10.9 s and a wall time of 11.1 s
      // this is 1 s minus 0.8 s, so 0.2 s, which is then taken off the monotonic time. A negative
      // age, as after the wall clock is set back, counts as zero.
      const std::int64_t ageNs = (std::int64_t(wall.tv_sec) - stamp.tv_sec) * kNsPerSecond + (wall.tv_nsec - stamp.tv_nsec);
      *arrivedNs = monotonicNow - std::max<std::int64_t>(ageNs, 0);
    }
  }
  return static_cast<std::size_t>(size);
}

void LoopbackSocket::drain() const {
  std::array<std::uint8_t, 2048> buffer;
  // An empty datagram returns 0 and must not end the loop; only an error, normally an empty queue,
  // does.
  while (::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0) {
  }
}

// ---- send log -----------------------------------------------------------------------------------

SendLog::SendLog(std::size_t capacity)
    : capacity_(capacity), sentAt_(std::make_unique<std::atomic<std::int64_t>[]>(capacity + 1)) {
  // Sequences start at 1, so the array has one extra entry and index 0 stays unused. Relaxed
  // stores are enough because no other thread can see the log yet.
  for (std::size_t i = 0; i <= capacity; ++i) sentAt_[i].store(0, std::memory_order_relaxed);
}

std::optional<std::uint32_t> SendLog::stampNext() {
  // The count is loaded and stored in separate steps, so only one thread may stamp a given log.
  // Readers may run on other threads.
  const std::uint32_t sequence = sent_.load(std::memory_order_relaxed) + 1;
  if (sequence > capacity_) return std::nullopt;
  // The stamp is stored before the count is raised, so a reader that sees the new count also finds
  // the stamp.
  sentAt_[sequence].store(monotonicNs(), std::memory_order_release);
  sent_.store(sequence, std::memory_order_release);
  return sequence;
}

std::int64_t SendLog::sentAtNs(std::uint32_t sequence) const {
  // Out-of-range numbers give the same 0 as unsent ones, so a caller can pass a sequence read from
  // a packet without checking it first.
  if (sequence == 0 || sequence > capacity_) return 0;
  return sentAt_[sequence].load(std::memory_order_acquire);
}

// ---- phone --------------------------------------------------------------------------------------

std::optional<int> SimulatedPhone::pair(const DsuPairingSession& session, std::uint16_t roomPort, int requestedSlot,
                                        std::chrono::milliseconds patience) {
  const auto hello = DsuPairingHandshakeCodec::buildMobilePairHelloPacket(session, serverId_, requestedSlot, 0);
  const std::int64_t giveUpAt = monotonicNs() + std::chrono::nanoseconds(patience).count();
  // Zero makes the first pass send the hello at once; later passes repeat it every 300 ms while no
  // valid ack has come.
  std::int64_t resendAt = 0;
  std::array<std::uint8_t, 2048> buffer;
  while (monotonicNs() < giveUpAt) {
    if (monotonicNs() >= resendAt) {
      socket_->sendTo(hello, roomPort);
      resendAt = monotonicNs() + 300'000'000;
    }
    const auto size = socket_->receive(buffer);
    // The exact size is checked first, which keeps the fixed offsets read below inside the
    // datagram. Other traffic on the socket is ignored and the wait goes on.
    if (!size || *size != DsuPairingHandshakeCodec::kAckSize) continue;
    const std::span<const std::uint8_t> ack(buffer.data(), *size);
    if (u32At(ack, 0) != dsu::kClientMagic || u32At(ack, 16) != dsu::kTypePairAck || u32At(ack, 20) != serverId_ ||
        !DsuPacketFraming::verifyCrc(ack)) {
      continue;
    }
    // A genuine ack with another status ends the attempt at once instead of using up the patience.
    // Byte 24 holds the slot.
    if (ack[25] != DsuPairingHandshakeCodec::kStatusAccepted) return std::nullopt;
    return ack[24];
  }
  return std::nullopt;
}

void SimulatedPhone::stream(std::uint16_t roomPort, int rateHz, std::int64_t startNs, std::int64_t stopNs,
                            SendLog& log) {
  prctl(PR_SET_TIMERSLACK, 1UL);  // keep the 2 ms cadence tight
  const std::int64_t period = kNsPerSecond / rateHz;
  std::uint32_t counter = 0;
  for (std::int64_t tick = 0;; ++tick) {
    // Each deadline is computed from the start, not from the previous wake-up, so lateness does
    // not add up. At 500 Hz the period is 2,000,000 ns.
    const std::int64_t deadline = startNs + tick * period;
    if (deadline >= stopNs) break;
    sleepUntilNs(deadline);
    // After a 9 ms stall at a 2 ms period, the ticks that are 9, 7, 5 and 3 ms late are skipped
    // and the one 1 ms late is sent. A skipped tick takes no sequence number, so it leaves no gap
    // that would look like a lost frame.
    if (monotonicNs() - deadline > period) {
      ++skipped_;
      continue;
    }
    // Stamped before the frame is built, so the latency includes building the packet. A full log
    // ends the stream.
    const auto sequence = log.stampNext();
    if (!sequence) break;
    const auto frame = markedFrame(phoneNumber_, *sequence, monotonicNs());
    const auto packet = DsuPacketBuilder::buildPadDataResponse(++counter, serverId_, 0, frame);
    socket_->sendTo(packet, roomPort);
    // The room's keep-alive subscriptions and notices are read and dropped now and then.
    if (tick % 64 == 0) socket_->drain();
  }
}

// ---- emulator -----------------------------------------------------------------------------------

void SimulatedEmulator::subscribe() const {
  std::array<std::uint8_t, dsu::kClientPadDataRequestSize> request{};
  DsuPacketFraming::writeHeader(request, dsu::kClientMagic, dsu::kTypePadData, 0xE0000000u | relayPort_);
  request[20] = 1;  // by slot
  request[21] = static_cast<std::uint8_t>(slot_);
  // The checksum covers the fields written above, so it has to be filled in last.
  DsuPacketFraming::finalizeCrc(request);
  socket_->sendTo(request, relayPort_);
}

bool SimulatedEmulator::awaitSubscription(std::chrono::milliseconds patience) const {
  const std::int64_t giveUpAt = monotonicNs() + std::chrono::nanoseconds(patience).count();
  std::array<std::uint8_t, 2048> buffer;
  std::int64_t resendAt = 0;
  while (monotonicNs() < giveUpAt) {
    if (monotonicNs() >= resendAt) {
      subscribe();
      resendAt = monotonicNs() + 200'000'000;
    }
    const auto size = socket_->receive(buffer);
    // The size is tested before byte 20 is read, since the buffer may hold an older or shorter
    // datagram. Any valid pad packet for the slot will do, even one without a phone's mark.
    if (size && *size == dsu::kPadDataResponseSize && buffer[20] == slot_ &&
        DsuPacketParser::parseServerPadPacket(std::span(buffer.data(), *size))) {
      return true;
    }
  }
  return false;
}

void SimulatedEmulator::receiveUntil(const std::atomic<bool>& stop, const SendLog& log) {
  // One entry per possible sequence plus the unused 0. The space is reserved up front so that
  // growing the vectors does not disturb the timing. The tally has no lock; read it once this loop
  // has ended.
  tally_.seen.assign(log.capacity() + 1, false);
  tally_.latenciesNs.reserve(log.capacity());
  tally_.sequences.reserve(log.capacity());
  std::array<std::uint8_t, 2048> buffer;
  std::int64_t renewAt = monotonicNs() + kNsPerSecond;
  while (!stop.load(std::memory_order_acquire)) {
    std::int64_t arrived = 0;
    const auto size = socket_->receive(buffer, &arrived);
    const std::int64_t read = monotonicNs();
    // Checked before the empty-receive test, so the subscription is renewed even when no frames
    // arrive.
    if (read >= renewAt) {
      subscribe();
      renewAt = read + kNsPerSecond;
    }
    if (!size) continue;
    const auto packet = DsuPacketParser::parseServerPadPacket(std::span(buffer.data(), *size));
    if (!packet) continue;
    const DsuPadState& state = packet->padState;
    const DsuTouchPoint& mark = state.touch2();
    if (!mark.active) continue;  // the slot's resting state, before any frame came
    const auto sequence = static_cast<std::uint32_t>(mark.x) | static_cast<std::uint32_t>(mark.y) << 16;
    const std::int64_t sentAt = log.sentAtNs(sequence);
    // A non-zero stamp proves the sequence lies in 1..capacity, which makes the seen[] access
    // below valid. Numbers the log never stamped are counted as foreign too.
    if (mark.id != phoneNumber_ || buffer[20] != slot_ || sentAt == 0) {
      ++tally_.foreign;
      continue;
    }
    if (tally_.seen[sequence]) {
      ++tally_.duplicates;
      continue;
    }
    tally_.seen[sequence] = true;
    ++tally_.distinctFrames;
    // Clamped to 32 bits, about 4.29 s at most. The lower bound matters because an arrival
    // converted from the wall clock can fall slightly before the send stamp. Duplicates never get
    // this far, so a repeated answer cannot distort the figures.
    tally_.latenciesNs.push_back(
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(arrived - sentAt, 0, UINT32_MAX)));
    tally_.worstReadNs = std::max(tally_.worstReadNs,
                                  static_cast<std::uint32_t>(std::clamp<std::int64_t>(read - sentAt, 0, UINT32_MAX)));
    tally_.sequences.push_back(sequence);
  }
}

}  // namespace kestrune::room_bench
