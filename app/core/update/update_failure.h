#pragma once
// Why an update check, download or install failed, told in the user's language. The failure's own
// text (GLib's, the HTTP layer's or the updater's, in English) stays in the log; the screen shows
// the reason it points at.

#include <string>
#include <string_view>

namespace kestrune {

enum class UpdateFailureKind {
  noConnection,  // no network, the server unreachable or its name unknown
  timedOut,      // no answer in time, or a download that stalled
  refused,       // the server refused the connection
  httpStatus,    // the server answered with an error status
  integrity,     // the package's checksum or signature did not match
  diskFull,      // the download could not be written (no space left)
  permission,    // the system refused to write or start it
  other,
};

struct UpdateFailure {
  UpdateFailureKind kind = UpdateFailureKind::other;
  int httpStatus = 0;  // with httpStatus
};

// The kind of a failure from its text.
UpdateFailure classifyUpdateFailure(std::string_view raw);

// The translated reason for a failure's text (for "Update check failed: {}" and the dialog).
std::string updateFailureReason(std::string_view raw);

}  // namespace kestrune
