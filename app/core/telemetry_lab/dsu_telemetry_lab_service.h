#pragma once
// The telemetry lab: a small HTTP and WebSocket server on 127.0.0.1 that serves the lab page (built
// into the library as a GResource) and, for every WebSocket, acts as a DSU client of its own towards
// the endpoint the page picks (by default the room's DSU server), forwarding every datagram it gets
// back to the page as a binary frame and reporting what it sends as JSON events.
//
// The server only answers requests addressed to 127.0.0.1:<port> or localhost:<port> (a page on
// another site that rebinds a name to 127.0.0.1 is refused), upgrades WebSockets only from the
// origin of the address the page was loaded from or from clients that send no Origin at all, and
// keeps at most kMaxLabSockets of them. It refuses from the request headers alone, before reading
// anything more, every method but GET, HEAD and OPTIONS, any request body, and a repeated Host or
// Content-Length; it keeps at most kMaxConnections connections (at the cap the one that has waited
// longest for a request gives way to a new one), closes a connection whose request headers have not
// come within requestDeadline of its start or of its previous answer, closes idle ones, caps the
// message a page may assemble from WebSocket fragments and the output waiting for a page that does
// not read, and its pages cannot be framed. A lab socket only talks to loopback and to the listed
// endpoints (address and port), in both directions.
// Created once at start-up and never stopped; main loop only.

#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/platform/clock.h"
#include "app/core/platform/timer_scheduler.h"
#include "app/core/state/stream_subscription.h"

namespace kestrune {

struct WebSocketStreamMeter;

class DsuTelemetryLabService {
 public:
  static constexpr int kDefaultPort = 8765;
  static constexpr int kDefaultTargetPort = 26760;
  static constexpr std::size_t kMaxLabSockets = 16;
  // Open connections of any kind (pages, their assets, WebSockets). A new one beyond this takes the
  // place of the one that has waited longest for its next request; when every place is busy
  // (answering or a WebSocket) the new one is closed at once.
  static constexpr std::size_t kMaxConnections = 64;
  // The largest message a page may send, whole or assembled from fragments.
  static constexpr std::uint64_t kMaxMessageBytes = 256 * 1024;
  // Output queued for one WebSocket beyond this is dropped until the page reads again.
  static constexpr std::uint64_t kMaxPendingOutputBytes = 1024 * 1024;
  static constexpr const char* kBridgeName = "Kestrune Desktop Native UDP Bridge";
  static constexpr const char* kAssetFolder = "assets/telemetry_lab/";
  // Where the lab page lives among the library's resources: this prefix plus the asset key.
  static constexpr const char* kResourcePrefix = "/kestrune/";

  struct Options {
    const Clock* clock = nullptr;         // the system clock when null
    TimerScheduler* timers = nullptr;     // GLib timers when null
    int preferredPort = kDefaultPort;     // tried first; a system-chosen port otherwise
    // A connection without traffic for this long is closed (a WebSocket is pinged well within it).
    std::chrono::seconds idleTimeout{30};
    // A connection whose request headers have not all come this long after it was opened, or after
    // its previous answer, is closed: a client that trickles or sends nothing cannot hold a place.
    std::chrono::seconds requestDeadline{5};
  };

  explicit DsuTelemetryLabService(PairingRoomService& room) : DsuTelemetryLabService(room, Options{}) {}
  DsuTelemetryLabService(PairingRoomService& room, Options options);
  ~DsuTelemetryLabService();
  DsuTelemetryLabService(const DsuTelemetryLabService&) = delete;
  DsuTelemetryLabService& operator=(const DsuTelemetryLabService&) = delete;

  // Binds the server once: on the preferred port, else on one the system picks. True when a server
  // is bound (now or before). When both binds fail nothing is served and the next call tries again.
  bool start();
  bool isBound() const { return listener_ != nullptr; }
  // The bound port; the preferred port while unbound.
  int port() const { return port_; }

  // The DSU endpoints the room offers now, as the page and the lab screen list them.
  nlohmann::ordered_json buildAvailableEndpoints() const;
  static nlohmann::ordered_json endpointsFor(const PairingRoomSnapshot& snapshot);
  // The addresses and ports a lab socket may reach besides loopback: those of the listed endpoints.
  static std::set<std::pair<std::string, int>> peerAddressesOf(const nlohmann::ordered_json& endpoints);

  // Accepted connections of any kind that are still held open (closing ones not counted).
  std::size_t acceptedConnectionCount() const;

  // Content type of a served file, by the end of its path.
  static const char* contentTypeFor(const std::string& path);

  class Connection;

 private:
  void handleRequest(SoupServerMessage* message, const char* path);
  // Before anything beyond the headers is read: refuses what the lab never serves.
  void screenRequest(SoupServerMessage* message);
  bool acceptConnection(GSocketConnection* connection);
  static void onConnectionGone(gpointer self, GObject* connection);
  struct Accepted;
  Accepted* acceptedFor(SoupServerMessage* message);
  void closeAccepted(Accepted& accepted);
  // Closes the connections that have waited longer than the request deadline.
  void sweepWaitingConnections();
  void completeUpgrade(SoupServerMessage* message);
  void handleWebSocket(SoupWebsocketConnection* socket, GIOStream* base, std::shared_ptr<WebSocketStreamMeter> meter);
  void serveStaticAsset(SoupServerMessage* message, const std::string& requestPath);
  std::optional<std::vector<std::uint8_t>> loadAsset(const std::string& key);
  void rememberBundleNames(const std::vector<std::uint8_t>& page);
  bool isAllowedHost(const char* host) const;
  std::string ownOrigin() const;
  void onSnapshot(const PairingRoomSnapshot& snapshot);
  // {"type": "kestrune_endpoints", ...} for the room as it is now.
  std::string endpointsMessage() const;
  void closeConnection(Connection* connection);
  // Loopback, or a listed endpoint's address and port.
  bool isAllowedPeer(const std::string& address, int port) const;

  PairingRoomService& room_;
  std::unique_ptr<Clock> ownedClock_;
  std::unique_ptr<TimerScheduler> ownedTimers_;
  const Clock* clock_;
  TimerScheduler* timers_;
  int preferredPort_;

  std::chrono::seconds idleTimeout_;
  std::chrono::seconds requestDeadline_;
  SoupServer* server_ = nullptr;
  GSocketService* listener_ = nullptr;
  // Open connections, oldest first (weakly referenced): the peer's address names a connection in
  // the HTTP server's messages.
  struct Accepted {
    enum class Phase { waiting, serving, upgraded, closing };
    GSocketConnection* connection = nullptr;
    std::string peer;
    Phase phase = Phase::waiting;
    std::chrono::microseconds waitingSince{0};
  };
  std::vector<Accepted> accepted_;
  TimerHandle sweepTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int port_;
  StreamSubscription snapshotSubscription_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
  std::set<std::pair<std::string, int>> endpointAddresses_;
  std::map<std::string, std::vector<std::uint8_t>> assetCache_;
  std::optional<std::string> scriptBundle_;
  std::optional<std::string> styleBundle_;
  std::mt19937 random_;
};

}  // namespace kestrune
