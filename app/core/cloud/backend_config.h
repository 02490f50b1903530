#pragma once
// Where the hosted backend is: its address and public client key. The build supplies both (empty
// by default: then the program runs without a backend); KESTRUNE_BACKEND_URL and
// KESTRUNE_BACKEND_KEY in the environment override them, for tests and for people who run their
// own backend. Only a public client key ever belongs here: what it may do is limited by the
// backend's own row policies.

#include <optional>
#include <string>

namespace kestrune {

struct BackendConfig {
  std::string url;
  std::string key;

  bool isComplete() const { return !url.empty() && !key.empty(); }
};

// The values the build carries.
BackendConfig buildBackendConfig();
// The build's values with the environment's overrides (a variable that is set wins, even empty).
BackendConfig resolveBackendConfig();

// Why `url` cannot be the backend's address, or none when it can: it must be https, or http to a
// loopback host (a backend on this machine).
std::optional<std::string> checkBackendUrl(const std::string& url);

// Whether a redirect from the backend at `backendUrl` to `target` may be followed: only to the same
// scheme, host and port (so never to another host, and never from https to plain http). Requests
// carry the client key and the user's token, which must not reach any other server. The realtime
// socket's schemes count as the web's: ws as http, wss as https.
bool isSameBackendOrigin(const std::string& backendUrl, const std::string& target);

// Where a redirect leads when it may be followed: `location` (absolute, or relative to `current`,
// the address that answered) resolved, and only within the backend's own origin. None otherwise.
// The REST requests and the realtime socket both ask here, hop by hop.
std::optional<std::string> backendRedirectTarget(const std::string& backendUrl, const std::string& current,
                                                 const char* location);

// The longest any one backend request may take as a whole (sending, redirects, reading the answer
// to its end), and the realtime socket's handshake: a network that trickles an answer byte by byte
// is cut off here rather than holding the caller for minutes.
inline constexpr unsigned kBackendDeadlineSeconds = 20;

}  // namespace kestrune
