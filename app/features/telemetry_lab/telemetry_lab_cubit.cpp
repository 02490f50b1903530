#include "app/features/telemetry_lab/telemetry_lab_cubit.h"

#include <glib.h>

namespace kestrune {
namespace {

std::string uriEscaped(const std::string& text) {
  gchar* escapedText = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string result = escapedText;
  g_free(escapedText);
  return result;
}

// The page's address with the selection; the host and language are escaped, so a host name from a
// phone can never add parameters of its own.
std::string labUrl(const TelemetryLabState& state, const std::string& languageCode, bool embedded) {
  std::string url = "http://127.0.0.1:" + std::to_string(state.bridgePort) + "/?";
  if (embedded) url += "embedded=1&";
  url += "host=" + uriEscaped(state.selectedHost) + "&port=" + std::to_string(state.selectedPort) +
         "&slot=" + std::to_string(state.selectedSlot) + "&lang=" + uriEscaped(languageCode);
  if (embedded) url += "&v=" + std::to_string(state.reloadVersion);
  return url;
}

}  // namespace

TelemetryLabTargetEndpoint TelemetryLabTargetEndpoint::fromJson(const nlohmann::ordered_json& record) {
  TelemetryLabTargetEndpoint endpoint;
  if (!record.is_object()) return endpoint;
  auto text = [&](const char* key, std::string& into) {
    if (auto it = record.find(key); it != record.end() && it->is_string()) into = it->get<std::string>();
  };
  auto integer = [&](const char* key, int& into) {
    if (auto it = record.find(key); it != record.end() && it->is_number_integer()) into = it->get<int>();
  };
  text("id", endpoint.id);
  text("label", endpoint.label);
  text("host", endpoint.host);
  integer("port", endpoint.port);
  integer("slot", endpoint.slot);
  if (auto it = record.find("connected"); it != record.end() && it->is_boolean()) endpoint.connected = it->get<bool>();
  return endpoint;
}

std::string TelemetryLabState::buildEmbeddedUrl(const std::string& languageCode) const {
  return labUrl(*this, languageCode, true);
}

std::string TelemetryLabState::buildBrowserUrl(const std::string& languageCode) const {
  return labUrl(*this, languageCode, false);
}

TelemetryLabCubit::TelemetryLabCubit(DsuTelemetryLabService& lab, PairingRoomService& room)
    : Cubit(TelemetryLabState{}), lab_(lab) {
  syncEndpoints();
  snapshotSubscription_ = room.snapshots().listen([this](const PairingRoomSnapshot&) { syncEndpoints(); });
  ensureStarted();
}

TelemetryLabCubit::~TelemetryLabCubit() { snapshotSubscription_.cancel(); }

void TelemetryLabCubit::syncEndpoints() {
  if (isClosed()) return;
  TelemetryLabState next = state();
  next.endpoints.clear();
  for (const auto& record : lab_.buildAvailableEndpoints()) {
    next.endpoints.push_back(TelemetryLabTargetEndpoint::fromJson(record));
  }
  next.isBridgeRunning = lab_.isBound();
  next.bridgePort = lab_.port();
  emit(std::move(next));
}

void TelemetryLabCubit::ensureStarted() {
  lab_.start();  // binds now unless bound already; both binds failing leaves it unbound
  syncEndpoints();
}

void TelemetryLabCubit::reloadLab() {
  TelemetryLabState next = state();
  ++next.reloadVersion;
  emit(std::move(next));
}

void TelemetryLabCubit::selectEndpoint(const std::string& host, int port, int slot) {
  TelemetryLabState next = state();
  next.selectedHost = host;
  next.selectedPort = port;
  next.selectedSlot = slot;
  ++next.reloadVersion;
  emit(std::move(next));
}

void TelemetryLabCubit::close() {
  snapshotSubscription_.cancel();
  Cubit::close();
}

}  // namespace kestrune
