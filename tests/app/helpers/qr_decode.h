/*
 * Runs zbarimg on a picture and waits for its output; a failed launch also fails the test, while
 * an unreadable picture only gives none.
 */
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrune::test {

// What zbarimg (Debian's zbar-tools) reads from the PNG: the decoded text, or none.
inline std::optional<std::string> decodeQrPng(const std::string& path) {
  gchar* out = nullptr;
  gint status = 0;
  // The order matters: every symbology goes off first, then QR alone comes back on.
  const gchar* argv[] = {"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", path.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    nullptr, &status, &error)) {
    ADD_FAILURE() << "zbarimg could not run (apt-get install zbar-tools): " << error->message;
    g_error_free(error);
    return std::nullopt;
  }
  std::string text = out ? out : "";
  g_free(out);
  // zbarimg exits non-zero when it finds no code, so that ends here as none.
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace kestrune::test
