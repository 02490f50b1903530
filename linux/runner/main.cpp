#include "linux/runner/linux_bridge/x11_display.h"
#include "linux/runner/my_application.h"
#include "linux/runner/update_apply.h"

#include <malloc.h>

#include <cstring>

int main(int argc, char** argv) {
  // The self-updater's restart helper: no window, no display.
  if (argc > 1 && std::strcmp(argv[1], kestrune::kApplyUpdateFlag) == 0) return kestrune::RunApplyUpdate(argc, argv);
  // Large blocks (answers being read, pictures being decoded, screen captures) get pages of their
  // own that go back to the system when freed. Left to itself the allocator raises this threshold
  // to the largest block freed so far (up to 32 MB), and from then on serves such blocks from its
  // heaps, which keep the pages: a flood of announced pictures would leave the program that much
  // larger, on every thread that decoded one.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Smaller blocks come and go by the hundred each second while the second screen streams (a
  // picture's fragments, its messages). By default a heap gives the pages above 128 KB of free
  // room at its top back to the kernel at every free, and each time the kernel stops every
  // processor that runs a thread of the program (the room's network thread among them) to flush
  // its address cache; the heaps keep up to 8 MB of free room instead, and no more.
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  // Window capture reads the screen on a worker thread while GDK uses Xlib on this one.
  kestrune_bridge::InitX11Threads();
  MyApplication* app = my_application_new();
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  // the application starts after the window is shown, so a failed start may be known only now
  if (my_application_start_failed(app)) status = 1;
  // the last reference: disposing the application shuts the bridge down before main returns
  g_object_unref(app);
  return status;
}
