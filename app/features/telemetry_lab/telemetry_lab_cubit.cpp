/*
 * Holds the state of a telemetry page reached over loopback: the DSU endpoints it can watch, the
 * selected one, and the addresses that open it. Each room snapshot leads to syncEndpoints, which
 * rebuilds the endpoint list from scratch, moves the selection along when the relay ports change,
 * and emits the result together with the bridge's port and running flag. The selection is kept as
 * host, port, slot and an optional id, not as an index, so it outlives a rebuilt list and is
 * looked up again on demand. Selecting or reloading also raises a version number that becomes part
 * of the embedded address.
 */
#include "app/features/telemetry_lab/telemetry_lab_cubit.h"

#include <glib.h>

#include <charconv>

#include "app/features/home/command_center_presenter.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {
namespace {

// The number after `prefix` in an id such as "player-relay-6"; none for another id.
std::optional<int> numberAfter(std::string_view id, std::string_view prefix) {
  if (id.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view digits = id.substr(prefix.size());
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole rest must be a number that fits an int: "player-relay-6" gives 6, while
  // "player-relay-", "player-relay-6x" and an overflowing number give none.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

constexpr const char* kLabLoopback = "127.0.0.1";

std::string uriEscaped(const std::string& text) {
  // With no extra characters allowed and UTF-8 off, all but unreserved ASCII is percent-encoded,
  // so "a&b" becomes "a%26b". GLib allocates the result, hence the copy and the g_free.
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
  // The page itself need not read this number: it makes the embedded address differ after each
  // reload or selection, even when the target stays the same.
  if (embedded) url += "&v=" + std::to_string(state.reloadVersion);
  return url;
}

}  // namespace

TelemetryLabTargetEndpoint TelemetryLabTargetEndpoint::fromJson(const nlohmann::ordered_json& record) {
  TelemetryLabTargetEndpoint endpoint;
  if (!record.is_object()) return endpoint;
  // A missing key or a value of another type leaves the field at its default, so a partial record
  // still yields an endpoint.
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
  // The test is for a parsed number, not a nonzero one, so an id ending in 0 matches too. The
  // desktop number is not stored here; syncEndpoints assigns it by position.
  if (numberAfter(endpoint.id, "desktop-relay-")) {
    endpoint.kind = Kind::desktopPort;
  } else if (auto player = numberAfter(endpoint.id, "player-relay-")) {
    endpoint.kind = Kind::playerRelay;
    endpoint.number = *player;
  } else if (auto direct = numberAfter(endpoint.id, "player-direct-")) {
    endpoint.kind = Kind::playerDirect;
    endpoint.number = *direct;
  }
  return endpoint;
}

std::string telemetryLabChipText(const TelemetryLabTargetEndpoint& endpoint) {
  using Kind = TelemetryLabTargetEndpoint::Kind;
  const std::string address = endpoint.host + ":" + std::to_string(endpoint.port);
  if (endpoint.kind == Kind::desktopPort) {
    return AppStrings::telemetryLabEndpointDesktopPort(endpoint.number == 0 ? "A" : "B", address);
  }
  if (endpoint.kind == Kind::other) return endpoint.label;
  // A temporary slot lets the chip use the same naming rule as other users of slotShownName.
  RoomPlayerSlot slot;
  slot.playerNumber = endpoint.number;
  slot.playerName = endpoint.playerName;
  slot.deviceModelName = endpoint.deviceModel;
  const std::string name = slotShownName(slot);
  return endpoint.kind == Kind::playerRelay
             ? AppStrings::telemetryLabEndpointPlayerRelay(endpoint.number, name, address)
             : AppStrings::telemetryLabEndpointPlayerDirect(endpoint.number, name, address);
}

std::string telemetryLabPanelLine(const std::string& host, int port, int playerNumber, int bridgePort) {
  return AppStrings::telemetryLabPanelLine(host + ":" + std::to_string(port), playerNumber,
                                           "127.0.0.1:" + std::to_string(bridgePort));
}

int TelemetryLabState::selectedPlayerNumber() const {
  if (const auto index = selectedEndpointIndex()) {
    const TelemetryLabTargetEndpoint& endpoint = endpoints[*index];
    using Kind = TelemetryLabTargetEndpoint::Kind;
    if (endpoint.kind == Kind::playerRelay || endpoint.kind == Kind::playerDirect) return endpoint.number;
    // Each desktop port carries four slots counted from 0, so slot 2 on the second port (number 1)
    // is player 1 * 4 + 2 + 1 = 7.
    if (endpoint.kind == Kind::desktopPort) return endpoint.number * 4 + selectedSlot + 1;
  }
  // With no listed endpoint matching, the slot alone decides, as if on the first desktop port.
  return selectedSlot + 1;
}

// Host, port and slot must all match; the id only chooses between endpoints that share them. When
// no id is set or none of the matches has it, the first match wins.
std::optional<std::size_t> TelemetryLabState::selectedEndpointIndex() const {
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const TelemetryLabTargetEndpoint& e = endpoints[i];
    if (e.host != selectedHost || e.port != selectedPort || e.slot != selectedSlot) continue;
    if (!selectedEndpointId.empty() && e.id == selectedEndpointId) return i;
    if (!first) first = i;
  }
  return first;
}

std::string TelemetryLabState::buildEmbeddedUrl(const std::string& languageCode) const {
  return labUrl(*this, languageCode, true);
}

std::string TelemetryLabState::buildBrowserUrl(const std::string& languageCode) const {
  return labUrl(*this, languageCode, false);
}

TelemetryLabCubit::TelemetryLabCubit(DsuTelemetryLabService& lab, PairingRoomService& room)
    : Cubit(TelemetryLabState{}), lab_(lab), room_(room) {
  // Fills the state before the first snapshot arrives; ensureStarted syncs once more, as the
  // bridge's port and running flag may change when it binds.
  syncEndpoints();
  snapshotSubscription_ = room.snapshots().listen([this](const PairingRoomSnapshot&) { syncEndpoints(); });
  ensureStarted();
}

TelemetryLabCubit::~TelemetryLabCubit() { snapshotSubscription_.cancel(); }

void TelemetryLabCubit::syncEndpoints() {
  if (isClosed()) return;
  TelemetryLabState next = state();
  next.endpoints.clear();
  const PairingRoomSnapshot snapshot = room_.currentSnapshot();
  // A selection on the desktop's own DSU ports moves with them: after a port change the lab watches
  // (and opens the page for) the ports the room serves, not the ones it left.
  if (snapshot.baseRelayPort != followedBaseRelayPort_) {
    // The offset tells which of the two desktop ports was selected: with the base going from 5000
    // to 5010, a selected 5001 has offset 1 and becomes 5011. Other offsets and hosts stay as they
    // are.
    const int offset = next.selectedPort - followedBaseRelayPort_;
    if (next.selectedHost == kLabLoopback && (offset == 0 || offset == 1)) {
      next.selectedPort = snapshot.baseRelayPort + offset;
      // Without the id, selectedEndpointIndex finds the moved selection by its address alone.
      if (next.selectedEndpointId.starts_with("desktop-relay-")) next.selectedEndpointId.clear();
    }
    // Updated even when the selection did not move, so the next change is measured from the latest
    // base.
    followedBaseRelayPort_ = snapshot.baseRelayPort;
  }
  int desktopPorts = 0;
  using Kind = TelemetryLabTargetEndpoint::Kind;
  for (const auto& record : DsuTelemetryLabService::endpointsFor(snapshot)) {
    TelemetryLabTargetEndpoint endpoint = TelemetryLabTargetEndpoint::fromJson(record);
    // Numbered by order in the list, 0 then 1; the chip's A or B and selectedPlayerNumber both
    // rely on this.
    if (endpoint.kind == Kind::desktopPort) endpoint.number = desktopPorts++;
    if (endpoint.kind == Kind::playerRelay || endpoint.kind == Kind::playerDirect) {
      for (const RoomPlayerSlot& slot : snapshot.players) {
        if (slot.playerNumber != endpoint.number) continue;
        endpoint.playerName = slot.playerName.value_or("");
        endpoint.deviceModel = slot.deviceModelName.value_or("");
      }
    }
    next.endpoints.push_back(std::move(endpoint));
  }
  next.isBridgeRunning = lab_.isBound();
  next.bridgePort = lab_.port();
  emit(std::move(next));
}

void TelemetryLabCubit::ensureStarted() {
  lab_.start();  // binds now unless bound already; both binds failing leaves it unbound
  // Must follow start, so that the emitted state carries the port and running flag that binding
  // led to.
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
  // An id left from an earlier choice could otherwise decide between endpoints sharing this
  // address.
  next.selectedEndpointId.clear();
  ++next.reloadVersion;
  emit(std::move(next));
}

void TelemetryLabCubit::selectEndpoint(const TelemetryLabTargetEndpoint& endpoint) {
  TelemetryLabState next = state();
  next.selectedHost = endpoint.host;
  next.selectedPort = endpoint.port;
  next.selectedSlot = endpoint.slot;
  next.selectedEndpointId = endpoint.id;
  ++next.reloadVersion;
  emit(std::move(next));
}

void TelemetryLabCubit::close() {
  // Cancelled first so that no snapshot reaches a closed cubit; syncEndpoints checks isClosed as
  // well.
  snapshotSubscription_.cancel();
  Cubit::close();
}

}  // namespace kestrune
