#include "linux/runner/linux_bridge/x11_display.h"
#include "linux/runner/my_application.h"

int main(int argc, char** argv) {
  // Window capture reads the screen on a worker thread while GDK uses Xlib on this one.
  kestrune_bridge::InitX11Threads();
  MyApplication* app = my_application_new();
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  // the last reference: disposing the application shuts the bridge down before main returns
  g_object_unref(app);
  return status;
}
