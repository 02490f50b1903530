/*
 * Turns a deck button press into an effect on the desktop. A bridge message is first copied into a
 * plain request; executing it maps the action number to a key chord and then picks a route. Media
 * actions try playerctl and volume actions try telemetry, both falling back to the chord, while
 * the rest type the chord straight away.
 */
#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-bridge"
#include "linux/runner/linux_bridge/deck_actions.h"

#include <glib.h>
#include <linux/input.h>

#include "linux/runner/linux_bridge/virtual_keyboard.h"

namespace kestrune_bridge {
namespace {

// The fixed chords, indexed by action type; the custom shortcut (15) is built from the request.
const KeyChord kFixedChords[] = {
    {{}, KEY_PLAYPAUSE},                   // mediaPlayPause
    {{}, KEY_NEXTSONG},                    // mediaNextTrack
    {{}, KEY_PREVIOUSSONG},                // mediaPreviousTrack
    {{}, KEY_VOLUMEUP},                    // volumeUp
    {{}, KEY_VOLUMEDOWN},                  // volumeDown
    {{}, KEY_MUTE},                        // volumeMute
    {{KEY_LEFTCTRL, KEY_LEFTSHIFT}, KEY_M},  // discordMicMute
    {{}, KEY_F12},                         // takeScreenshot
    {{KEY_LEFTALT}, KEY_F10},              // saveInstantReplay
    {{KEY_LEFTALT}, KEY_F9},               // toggleRecording
    {{KEY_LEFTSHIFT}, KEY_TAB},            // steamOverlay
    {{KEY_LEFTALT}, KEY_TAB},              // altTabWindow
    {{KEY_LEFTMETA}, KEY_D},               // showDesktop
    {{}, KEY_F5},                          // quickSaveF5
    {{}, KEY_F9},                          // quickLoadF9
};

// Null means the action is not a media one, which sends the caller on to the volume and chord
// routes.
const char* MediaVerb(DeckActionType type) {
  switch (type) {
    case DeckActionType::kMediaPlayPause: return "play-pause";
    case DeckActionType::kMediaNextTrack: return "next";
    case DeckActionType::kMediaPreviousTrack: return "previous";
    default: return nullptr;
  }
}

}  // namespace

std::optional<DeckActionRequest> DeckActionRequestFrom(KestruneBridgeNativeDeckActionRequest* request) {
  if (request == nullptr) return std::nullopt;
  DeckActionRequest copy;
  copy.action_type = static_cast<int64_t>(kestrune_bridge_native_deck_action_request_get_action_type(request));
  // The text is copied into a string of our own, so the request does not depend on the message
  // staying alive. A null key leaves the optional empty.
  if (const gchar* key = kestrune_bridge_native_deck_action_request_get_custom_key_code(request)) {
    copy.custom_key_code = key;
  }
  copy.ctrl_modifier = kestrune_bridge_native_deck_action_request_get_ctrl_modifier(request);
  copy.alt_modifier = kestrune_bridge_native_deck_action_request_get_alt_modifier(request);
  copy.shift_modifier = kestrune_bridge_native_deck_action_request_get_shift_modifier(request);
  copy.meta_modifier = kestrune_bridge_native_deck_action_request_get_meta_modifier(request);
  return copy;
}

std::optional<KeyChord> DeckActionChord(const DeckActionRequest& request) {
  const int64_t type = request.action_type;
  // The range check comes before the indexing. The table's order must match the enumeration: type
  // 10 picks the eleventh row, Left Shift with Tab. A row inserted in the middle would shift the
  // actions after it.
  if (type >= 0 && type < static_cast<int64_t>(std::size(kFixedChords))) return kFixedChords[type];
  if (type != static_cast<int64_t>(DeckActionType::kCustomShortcut)) return std::nullopt;
  KeyChord chord;
  // The order of these lines is the press order: Ctrl and Shift with a key gives Left Ctrl, then
  // Left Shift.
  if (request.ctrl_modifier) chord.modifiers.push_back(KEY_LEFTCTRL);
  if (request.alt_modifier) chord.modifiers.push_back(KEY_LEFTALT);
  if (request.shift_modifier) chord.modifiers.push_back(KEY_LEFTSHIFT);
  if (request.meta_modifier) chord.modifiers.push_back(KEY_LEFTMETA);
  chord.key = MapCustomKeyStringToLinuxKey(request.custom_key_code.value_or(""));
  return chord;
}

bool ExecuteLinuxDeckAction(const std::optional<DeckActionRequest>& request, const DeckActionTargets& targets) {
  // The backend is required even for media and volume actions, because their fallback types on it.
  if (!request || !targets.backend) return false;
  // Worked out before any route is chosen: it is the fallback for media and volume, and an empty
  // result stops unknown numbers before the cast to the enumeration.
  const std::optional<KeyChord> chord = DeckActionChord(*request);
  if (!chord) {
    g_warning("Unknown deck action %" G_GINT64_FORMAT " ignored", request->action_type);
    return false;
  }
  const auto type = static_cast<DeckActionType>(request->action_type);
  auto type_chord = [&] { return targets.backend->SendKeyChord(chord->modifiers, chord->key); };

  if (const char* verb = MediaVerb(type)) {
    const CommandResult run = targets.commands->Run({"playerctl", verb}, kMediaCommandTimeout);
    // A tool that is not installed, a time-out and a non-zero exit all end here. Telemetry rereads
    // the media state only after playerctl has succeeded.
    if (!run.succeeded()) return type_chord();  // no player on D-Bus: the media key reaches the rest
    if (targets.telemetry) targets.telemetry->ReadLinuxMprisMedia();
    return true;
  }

  if (type == DeckActionType::kVolumeUp || type == DeckActionType::kVolumeDown ||
      type == DeckActionType::kVolumeMute) {
    // Stays false when there is no telemetry or it reports failure. The key is typed only then, as
    // doing both could change the volume twice or undo a mute.
    bool done = false;
    if (targets.telemetry) {
      done = type == DeckActionType::kVolumeMute
                 ? targets.telemetry->ToggleLinuxMasterMute()
                 : targets.telemetry->StepLinuxMasterVolume(type == DeckActionType::kVolumeUp
                                                                ? SystemTelemetry::kVolumeStepPercent
                                                                : -SystemTelemetry::kVolumeStepPercent);
    }
    if (!done) done = type_chord();
    // Whichever way it went, the next snapshot should show the new volume.
    if (targets.telemetry) targets.telemetry->RefreshAudioAndCpuSnapshotNow();
    return done;
  }

  return type_chord();
}

}  // namespace kestrune_bridge
