/*
 * Relays phone pad frames to subscribed emulators over loopback UDP, all on the thread that calls
 * run(). An emulator subscribes by sending a pad-data request to one of two neighbouring ports.
 * Each accepted phone frame is rebuilt once and sent to the subscribers of its port and slot.
 * Objects come only from bind(), which opens the three sockets that run() polls. Other threads
 * reach the loop through atomics, which also hand over the CPU sample.
 */
#include "bench/room/floor_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "core/src/dsu/dsu_packet_builder.h"
#include "core/src/dsu/dsu_packet_parser.h"

namespace kestrune::room_bench {
namespace {

// The socket is non-blocking because run() drains it until a read fails; a blocking one would hang
// there. Port 0 lets the kernel choose, and portOf() reads the choice back.
UniqueFd bindLoopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return {};
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return {};
  return fd;
}

std::uint16_t portOf(const UniqueFd& fd) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &size);
  return ntohs(local.sin_port);
}

}  // namespace

struct FloorRelay::State {
  struct Subscriber {
    sockaddr_in address;
    int group;  // 0: players 1-4, 1: players 5-8
    int slot;
  };
  UniqueFd phones;
  std::array<UniqueFd, 2> relays;
  std::vector<Subscriber> subscribers;
  // Indexed by phone number 1 to 8, so entry 0 stays unused.
  std::array<std::uint32_t, 9> counters{};
};

FloorRelay::FloorRelay(std::unique_ptr<State> state) : state_(std::move(state)) {
  phonePort_ = portOf(state_->phones);
  relayPort_ = portOf(state_->relays[0]);
}

// Defined here, where State is complete, as the unique_ptr's deleter needs.
FloorRelay::~FloorRelay() = default;

std::unique_ptr<FloorRelay> FloorRelay::bind() {
  auto state = std::make_unique<State>();
  state->phones = bindLoopback(0);
  if (!state->phones.valid()) return nullptr;
  std::random_device device;
  // The two relay ports must be consecutive, so a taken neighbour means a new random base. The
  // highest base, 60000, leaves base + 1 in range.
  for (int attempt = 0; attempt < 20 && !state->relays[1].valid(); ++attempt) {
    const auto base = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(20000, 60000)(device));
    state->relays[0] = bindLoopback(base);
    if (state->relays[0].valid()) state->relays[1] = bindLoopback(base + 1);
  }
  if (!state->relays[1].valid()) return nullptr;
  return std::unique_ptr<FloorRelay>(new FloorRelay(std::move(state)));
}

CpuTimes FloorRelay::sampleCpu() {
  const int wanted = sampleRequested_.fetch_add(1) + 1;
  // Waits for exactly its own number, so calls must not overlap. The acquire load pairs with
  // run()'s release store, which makes the plain sample_ readable here.
  while (sampleServed_.load(std::memory_order_acquire) != wanted) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return sample_;
}

void FloorRelay::run() {
  State& s = *state_;
  std::array<pollfd, 3> fds{
      {{s.phones.get(), POLLIN, 0}, {s.relays[0].get(), POLLIN, 0}, {s.relays[1].get(), POLLIN, 0}}};
  std::array<std::uint8_t, 2048> buffer;
  while (!stopping_.load(std::memory_order_relaxed)) {
    if (const int wanted = sampleRequested_.load(std::memory_order_relaxed); wanted != sampleServed_.load()) {
      sample_ = thisThreadCpu();
      sampleServed_.store(wanted, std::memory_order_release);
    }
    // The 5 ms timeout bounds how long a stop or sample request waits while no datagram arrives.
    if (::poll(fds.data(), fds.size(), 5) <= 0) continue;
    for (int group = 0; group < 2; ++group) {
      if (!(fds[1 + group].revents & POLLIN)) continue;
      sockaddr_in from{};
      socklen_t fromSize = sizeof from;
      ssize_t size;
      while ((size = recvfrom(s.relays[group].get(), buffer.data(), buffer.size(), 0,
                              reinterpret_cast<sockaddr*>(&from), &fromSize)) >= 0) {
        const auto request = DsuPacketParser::parseClientRequest(std::span(buffer.data(), std::size_t(size)));
        if (!request || request->messageType != dsu::kTypePadData || !(request->registrationFlags & 1)) continue;
        // Renewals come from the same address and port; adding them again would send every frame
        // twice.
        const bool known = std::any_of(s.subscribers.begin(), s.subscribers.end(), [&](const State::Subscriber& x) {
          return x.address.sin_port == from.sin_port && x.address.sin_addr.s_addr == from.sin_addr.s_addr;
        });
        if (!known) s.subscribers.push_back({from, group, request->slot});
        // Each accepted request, renewals included, gets an immediate reply numbered 0; relayed
        // frames count from 1.
        const auto answer = DsuPacketBuilder::buildPadDataResponse(0, 1, request->slot, DsuPadState());
        sendto(s.relays[group].get(), answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from),
               fromSize);
      }
    }
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t size;
    while ((size = recv(s.phones.get(), buffer.data(), buffer.size(), 0)) >= 0) {
      const auto packet = DsuPacketParser::parseServerPadPacket(std::span(buffer.data(), std::size_t(size)));
      if (!packet) continue;
      const int phone = packet->padState.analogL2();
      // Keeps the counter index and the slot arithmetic in range. Phone 6, for example, gives
      // group 1 and slot (6 - 1) & 3 = 1.
      if (phone < 1 || phone > 8) continue;
      const int group = phone > 4 ? 1 : 0;
      const int slot = (phone - 1) & 3;
      const DsuVector3& a = packet->padState.accelerometer();
      const DsuVector3& g = packet->padState.gyroscope();
      // Remaps the motion axes: acceleration (0.5, -1, 9.81) leaves as (-0.5, -9.81, -1).
      const auto bytes = DsuPacketBuilder::buildPadDataResponse(
          ++s.counters[phone], 1, slot,
          packet->padState.copyWith({-a.x, -a.z, a.y}, {g.x, g.z, g.y}, packet->padState.motionTimestampUs()));
      for (const auto& subscriber : s.subscribers) {
        if (subscriber.group != group || subscriber.slot != slot) continue;
        // Sent from the socket the emulator subscribed on, so the source port matches.
        sendto(s.relays[group].get(), bytes.data(), bytes.size(), 0,
               reinterpret_cast<const sockaddr*>(&subscriber.address), sizeof subscriber.address);
      }
    }
  }
}

}  // namespace kestrune::room_bench
