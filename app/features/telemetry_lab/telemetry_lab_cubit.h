#pragma once
// The state of the telemetry lab tab: whether the lab server runs and on which port, the DSU
// endpoint the lab page should watch, and the endpoints the room offers, kept in step with the
// room's snapshots.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/state/cubit.h"
#include "app/core/state/stream_subscription.h"
#include "app/core/telemetry_lab/dsu_telemetry_lab_service.h"

namespace kestrune {

// One endpoint record of the lab server; a missing or mistyped key takes its default. `label` is
// the lab page's own (English) text; the tab names the endpoint itself, in the user's language,
// from what the record's id says it is.
struct TelemetryLabTargetEndpoint {
  enum class Kind { other, desktopPort, playerRelay, playerDirect };

  std::string id = "default";
  std::string label = "127.0.0.1:26760";
  std::string host = "127.0.0.1";
  int port = 26760;
  int slot = 0;
  bool connected = false;
  Kind kind = Kind::other;
  int number = 0;  // a desktop port's position (0 is port A), or the player's number
  // The player's name and model as the room holds them (a player's endpoints only).
  std::string playerName;
  std::string deviceModel;

  static TelemetryLabTargetEndpoint fromJson(const nlohmann::ordered_json& record);
  bool operator==(const TelemetryLabTargetEndpoint&) const = default;
};

// What the tab's chip says: "Desktop DSU Port A (127.0.0.1:26760)", "P2 · Ayla (Relay 127.0.0.1:26760)",
// "P2 · Ayla Direct (192.168.1.20:26760)", in the current language; a player without a name of
// its own is named as the command center names it. Other records keep the page's label.
std::string telemetryLabChipText(const TelemetryLabTargetEndpoint& endpoint);
// "127.0.0.1:26760 (P1) • Bridge: 127.0.0.1:8765", in the current language.
std::string telemetryLabPanelLine(const std::string& host, int port, int playerNumber, int bridgePort);

struct TelemetryLabState {
  bool isBridgeRunning = false;
  int bridgePort = DsuTelemetryLabService::kDefaultPort;
  std::string selectedHost = "127.0.0.1";
  int selectedPort = DsuTelemetryLabService::kDefaultTargetPort;
  int selectedSlot = 0;
  // The endpoint picked by its chip: a player's relay and the desktop port it relays through share
  // their address and slot, and only the one picked is shown selected.
  std::string selectedEndpointId;
  int reloadVersion = 0;  // raised to make the page load again
  std::vector<TelemetryLabTargetEndpoint> endpoints;

  // The one endpoint shown selected: the picked one while it still has the selected address and
  // slot, else the first endpoint with them; none when no endpoint has them.
  std::optional<std::size_t> selectedEndpointIndex() const;
  // The player the selection serves: a player's endpoint says it; a desktop port serves four players
  // from its position on (slot 0 of port A is P1, of port B P5); any other server, its slot + 1.
  int selectedPlayerNumber() const;
  // The page as the tab's panel opens it (marked embedded, with the reload version).
  std::string buildEmbeddedUrl(const std::string& languageCode) const;
  // The page as "open in browser" opens it.
  std::string buildBrowserUrl(const std::string& languageCode) const;

  bool operator==(const TelemetryLabState&) const = default;
};

class TelemetryLabCubit : public Cubit<TelemetryLabState> {
 public:
  // Lists the endpoints at once, follows the room's snapshots and makes sure the server is bound.
  TelemetryLabCubit(DsuTelemetryLabService& lab, PairingRoomService& room);
  ~TelemetryLabCubit() override;

  void reloadLab();
  void selectEndpoint(const std::string& host, int port, int slot);
  // The same for the endpoint of a chip, which stays the one shown selected.
  void selectEndpoint(const TelemetryLabTargetEndpoint& endpoint);
  void close() override;

 private:
  void syncEndpoints();
  void ensureStarted();

  DsuTelemetryLabService& lab_;
  PairingRoomService& room_;
  StreamSubscription snapshotSubscription_;
  // The room's first DSU port the selection was last matched against.
  int followedBaseRelayPort_ = DsuTelemetryLabService::kDefaultTargetPort;
};

}  // namespace kestrune
