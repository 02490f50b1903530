/*
 * Turns a write to an eventfd into a call of onWake_ from the loop: wake() adds one to the
 * counter, and the source's callback clears it and then calls onWake_.
 */
#include "app/core/platform/wake_source.h"

#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kestrune {

WakeSource::WakeSource(GMainContext* context, int priority, std::function<void()> onWake, const char* who)
    : onWake_(std::move(onWake)), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) g_error("%s could not make its wake-up descriptor: %s", who, g_strerror(errno));
  source_ = g_unix_fd_source_new(fd_, G_IO_IN);
  g_source_set_priority(source_, priority);
  g_source_set_callback(
      source_,
      G_SOURCE_FUNC(+[](gint fd, GIOCondition, gpointer self) -> gboolean {
        std::uint64_t count = 0;
        // Three rings read as 3 and give one call. Clearing comes first, so a ring during onWake_
        // brings another.
        while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        static_cast<WakeSource*>(self)->onWake_();
        return G_SOURCE_CONTINUE;
      }),
      this, nullptr);
  g_source_attach(source_, context);
}

WakeSource::~WakeSource() {
  // The source holds a bare pointer to this object and watches fd_, so it goes first.
  g_source_destroy(source_);
  g_source_unref(source_);
  ::close(fd_);
}

void WakeSource::wake() {
  const std::uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace kestrune
