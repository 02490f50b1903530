// Feeds arbitrary text to every reader of the desktop tools' output (audio, media, CPU, firewall).
// Whatever the tools print, the values sent to the phone stay in range and are valid UTF-8.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "linux/runner/linux_bridge/firewall_rules.h"
#include "linux/runner/linux_bridge/system_telemetry.h"

namespace {

// Runs one input through each parser in turn, as if every tool had printed it, and aborts through
// Require when a result breaks its bound. An empty result is a valid refusal and skips its check.
void Require(bool ok) {
  if (!ok) abort();
}

void RequireText(const std::string& text) {
  // Counts bytes, not characters: a cut inside a multi-byte character would fail the UTF-8 check
  // below.
  Require(text.size() <= 512);
  // Given an explicit length, g_utf8_validate also rejects NUL bytes inside the text.
  Require(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
  Require(text.find('\t') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrune_bridge;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto audio = ParseWpctlVolume(text)) Require(audio->volume_percent >= 0 && audio->volume_percent <= 100);
  if (auto volume = ParsePactlVolume(text)) Require(*volume >= 0 && *volume <= 100);
  ParsePactlMute(text);

  const MediaFields media = ParseMprisMetadata(text);
  for (const std::string* field : {&media.title, &media.artist, &media.album, &media.player}) RequireText(*field);

  if (auto times = ParseProcStatCpu(text)) {
    if (auto percent = CpuPercentBetween(CpuTimes{}, *times)) Require(*percent >= 0 && *percent <= 100);
    // The second sample lies 7 units later in total and 1 in idle, so 6 of the 7 are not idle.
    if (auto percent = CpuPercentBetween(*times, CpuTimes{times->idle + 1, times->total + 7})) {
      Require(*percent >= 0 && *percent <= 100);
    }
  }

  const UfwStatus ufw = ParseUfwStatus(text);
  for (int64_t port : {int64_t{1}, int64_t{26759}, int64_t{65535}}) {
    // Holds one way only: an active firewall may still not allow the port.
    if (UfwAllowsUdpPort(ufw, port)) Require(ufw.state == UfwState::kActive);
  }
  for (const std::string& zone : ParseFirewalldInterfaceZones(text)) {
    // g_ascii_isalnum ignores the locale, so a byte above 127 aborts here.
    for (char c : zone) Require(g_ascii_isalnum(c) || c == '_' || c == '-' || c == '.');
  }
  return 0;
}
