#include "linux/runner/my_application.h"

int main(int argc, char** argv) {
  MyApplication* app = my_application_new();
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  // the last reference: disposing the application shuts the bridge down before main returns
  g_object_unref(app);
  return status;
}
