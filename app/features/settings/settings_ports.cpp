#include "app/features/settings/settings_ports.h"

#include <algorithm>
#include <charconv>

#include "app/core/platform/udp_port_holder.h"
#include "app/features/settings/settings_cubit.h"
#include "core/src/localization/app_strings.h"
#include "core/src/pairing/text_util.h"

namespace kestrune {

std::optional<int> parsePortText(std::string_view text) {
  std::string_view digits = text::trim(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

PortCheck checkPorts(std::optional<int> presetRelayPort, std::string_view relayText,
                     std::optional<int> presetRoomPort, std::string_view roomText) {
  using L = SettingsPortLimits;
  PortCheck check;
  check.relayPort = presetRelayPort ? presetRelayPort : parsePortText(relayText);
  check.roomPort = presetRoomPort ? presetRoomPort : parsePortText(roomText);
  if (!check.relayPort || *check.relayPort < L::kMin || *check.relayPort > L::kMaxRelay) {
    check.invalidField = PortField::relay;
  } else if (!check.roomPort || *check.roomPort < L::kMin || *check.roomPort > L::kMaxRoom) {
    check.invalidField = PortField::room;
  }
  return check;
}

std::string portValidationMessage(PortField field) {
  // The catalogue's line names the relay's limits; the room port may go one higher, so its line
  // states its own upper limit in the same words.
  std::string text = AppStrings::desktopPortValidationError();
  if (field == PortField::room) {
    const std::string relayMax = std::to_string(SettingsPortLimits::kMaxRelay);
    if (const auto at = text.find(relayMax); at != std::string::npos) {
      text.replace(at, relayMax.size(), std::to_string(SettingsPortLimits::kMaxRoom));
    }
  }
  return text;
}

namespace {

// The port the room could not open, and by whom it is held where the system tells (a program of
// another user keeps its descriptors to itself).
std::string heldPortFeedback(int port) {
  if (const auto holder = findUdpPortHolder(port)) {
    return AppStrings::desktopPortHeldByFeedback(port, holder->program, holder->pid);
  }
  return AppStrings::desktopPortHeldFeedback(port);
}

// The same for the phone room port.
std::string heldRoomPortFeedback(int port) {
  if (const auto holder = findUdpPortHolder(port)) {
    return AppStrings::desktopRoomPortHeldByFeedback(port, holder->program, holder->pid);
  }
  return AppStrings::desktopRoomPortHeldFeedback(port);
}

}  // namespace

void applyPorts(SettingsRoomLink& room, std::shared_ptr<SettingsCubit> settings, std::optional<int> presetRelayPort,
                std::string_view relayText, std::optional<int> presetRoomPort, std::string_view roomText,
                std::function<void(const PortApplyResult&)> done) {
  const PortCheck check = checkPorts(presetRelayPort, relayText, presetRoomPort, roomText);
  if (!check.valid()) {
    if (done) done({false, room.ports(), portValidationMessage(*check.invalidField)});
    return;
  }
  room.updateNetworkPorts(*check.relayPort, *check.roomPort,
                          [settings = std::move(settings), done = std::move(done)](const RoomPortsView& ports) {
                            // The record follows the room, which moved or kept its ports.
                            settings->setPort(ports.baseRelayPort);
                            if (!done) return;
                            if (ports.refusedRelayPort) {
                              done({false, ports,
                                    heldPortFeedback(*ports.refusedRelayPort) + " " +
                                        AppStrings::desktopPortKeptFeedback(ports.baseRelayPort)});
                              return;
                            }
                            if (ports.refusedRoomPort) {
                              // Phones keep reaching the room where they do; that port is the saved
                              // one unless the saved one was held when the room started.
                              std::string text = heldRoomPortFeedback(*ports.refusedRoomPort);
                              if (ports.boundRoomPort == ports.roomPort) {
                                text += " " + AppStrings::desktopRoomPortKeptFeedback(ports.roomPort);
                              }
                              done({false, ports, std::move(text)});
                              return;
                            }
                            // The port asked for is the one the room had, and it still cannot open it.
                            const auto& blocked = ports.blockedRelayPorts;
                            if (std::find(blocked.begin(), blocked.end(), ports.baseRelayPort) != blocked.end()) {
                              done({false, ports, heldPortFeedback(ports.baseRelayPort)});
                              return;
                            }
                            done({true, ports, AppStrings::desktopPortAppliedFeedback(ports.baseRelayPort, ports.roomPort)});
                          });
}

}  // namespace kestrune
