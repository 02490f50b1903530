/*
 * Opens the update dialog on the root navigator's dialog layer, and does nothing while no layer
 * exists.
 */
#include "app/features/settings/app_update_cubit_link.h"

#include "app/core/update/app_update_dialog.h"
#include "app/core/views/root_navigator.h"

namespace kestrune {

void AppUpdateCubitLink::showUpdateDialog() {
  if (CustomDialogHost* dialogs = RootNavigator::dialogs()) showAppUpdateDialog(*dialogs, updates_);
}

}  // namespace kestrune
