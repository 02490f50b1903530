#pragma once
// Moving the room's UDP ports from the settings screen: a pure step that reads and checks the two
// port texts, and the step that asks the room to move (the room re-binds, renews the session and
// has the firewall opened for the new ports) and mirrors the relay port in the settings record.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/state/stream_subscription.h"

namespace kestrune {

class SettingsCubit;

// What the settings screen shows and changes of the room.
struct RoomPortsView {
  int baseRelayPort = 26760;             // emulator DSU port of players 1-4
  int roomPort = 26759;                  // phone room socket
  std::vector<int> openRelayPorts;       // ascending
  std::vector<std::string> hostIps;      // the host's LAN addresses
  std::vector<int> blockedRelayPorts;    // DSU ports another program holds
  std::optional<int> refusedRelayPort;   // asked for by the last move and held: the room did not move
  std::optional<int> refusedRoomPort;    // the same for the phone room port
  int boundRoomPort = 0;                 // the port phones reach the room on (0: none bound)

  bool operator==(const RoomPortsView&) const = default;
};

// The room as the settings screen needs it.
class SettingsRoomLink {
 public:
  using PortsDone = std::function<void(const RoomPortsView&)>;
  virtual ~SettingsRoomLink() = default;
  virtual RoomPortsView ports() const = 0;
  // Moves the room to the ports (it may adjust them); `done` gets the ports in use afterwards.
  virtual void updateNetworkPorts(int baseRelayPort, int roomPort, PortsDone done) = 0;
  virtual void clearLocalPlayerAppearance() = 0;
  // Gives the room the player's look again (the undo of a reset); a room without one keeps none.
  virtual void restoreLocalPlayerAppearance(const std::optional<std::string>& displayName,
                                            const std::optional<std::string>& avatarUrl,
                                            const std::optional<std::string>& cardBackgroundId) {
    (void)displayName, (void)avatarUrl, (void)cardBackgroundId;
  }
  // Every change of the room's ports or addresses.
  virtual StreamSubscription listenPorts(std::function<void(const RoomPortsView&)> onChange) = 0;
};

enum class PortField { relay, room };

struct PortCheck {
  std::optional<int> relayPort;  // both set when the ports are valid
  std::optional<int> roomPort;
  std::optional<PortField> invalidField;  // the first field that is not a valid port

  bool valid() const { return !invalidField; }
};

struct SettingsPortLimits {
  static constexpr int kMin = 1024;
  static constexpr int kMaxRelay = 65534;  // the relay needs base + 1 for players 5-8
  static constexpr int kMaxRoom = 65535;
  static constexpr int kDefaultRelay = 26760;
  static constexpr int kDefaultRoom = 26759;
};

// A decimal port number, white space around it ignored; none for anything else.
std::optional<int> parsePortText(std::string_view text);

// A preset wins over its field's text. The relay must lie in 1024..65534, the room in 1024..65535.
PortCheck checkPorts(std::optional<int> presetRelayPort, std::string_view relayText,
                     std::optional<int> presetRoomPort, std::string_view roomText);

// The validation line for the field that is wrong, stating that field's own limits.
std::string portValidationMessage(PortField field);

struct PortApplyResult {
  bool applied = false;
  RoomPortsView ports;     // the room's ports after the change (when applied)
  std::string feedback;    // the line the screen shows
};

// Checks the ports; when valid, moves the room, then stores the relay port the room reports in the
// settings record. A DSU port the room could not open is not applied: the room keeps its ports and
// the record keeps the port the room serves; the line says so, names the program that holds the
// port where the system tells, and the port that stays. `done` runs once, synchronously for an
// invalid request, else when the room has answered; the settings record is updated whether or not
// anybody still listens.
void applyPorts(SettingsRoomLink& room, std::shared_ptr<SettingsCubit> settings, std::optional<int> presetRelayPort,
                std::string_view relayText, std::optional<int> presetRoomPort, std::string_view roomText,
                std::function<void(const PortApplyResult&)> done);

}  // namespace kestrune
