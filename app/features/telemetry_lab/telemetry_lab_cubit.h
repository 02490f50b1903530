#pragma once
// The state of the telemetry lab tab: whether the lab server runs and on which port, the DSU
// endpoint the lab page should watch, and the endpoints the room offers, kept in step with the
// room's snapshots.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/state/cubit.h"
#include "app/core/state/stream_subscription.h"
#include "app/core/telemetry_lab/dsu_telemetry_lab_service.h"

namespace kestrune {

// One endpoint record of the lab server; a missing or mistyped key takes its default.
struct TelemetryLabTargetEndpoint {
  std::string id = "default";
  std::string label = "127.0.0.1:26760";
  std::string host = "127.0.0.1";
  int port = 26760;
  int slot = 0;
  bool connected = false;

  static TelemetryLabTargetEndpoint fromJson(const nlohmann::ordered_json& record);
  bool operator==(const TelemetryLabTargetEndpoint&) const = default;
};

struct TelemetryLabState {
  bool isBridgeRunning = false;
  int bridgePort = DsuTelemetryLabService::kDefaultPort;
  std::string selectedHost = "127.0.0.1";
  int selectedPort = DsuTelemetryLabService::kDefaultTargetPort;
  int selectedSlot = 0;
  int reloadVersion = 0;  // raised to make the page load again
  std::vector<TelemetryLabTargetEndpoint> endpoints;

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
  void close() override;

 private:
  void syncEndpoints();
  void ensureStarted();

  DsuTelemetryLabService& lab_;
  StreamSubscription snapshotSubscription_;
};

}  // namespace kestrune
