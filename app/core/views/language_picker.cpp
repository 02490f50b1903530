/*
 * Turns the given languages into radio rows of one grouped list, wraps the list in a dialog and
 * hands that to the root view's dialog host. The pick comes back through the callback, which runs
 * from the main loop after the dialog has been told to close. The widgets are managed, so the
 * containers that take them in own them.
 */
#include "app/core/views/language_picker.h"

#include <glibmm/main.h>

#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/root_navigator.h"
#include "app/core/views/small_views.h"
#include "app/core/theme/theme_controller.h"
#include "core/src/localization/app_string_accessors.h"
#include "core/src/theme/app_icons.h"
#include "app/core/views/kit_support.h"

namespace kestrune {

void showLanguagePicker(const std::vector<LanguagePickerEntry>& languages, const std::string& currentCode,
                        std::function<void(const std::string&)> choose) {
  CustomDialogHost* dialogs = RootNavigator::dialogs();
  if (!dialogs) return;
  // Every row's handler needs the callback, yet it can be moved out of the parameter just once.
  // The shared holder also keeps it alive for the idle call once the rows are gone.
  auto chosen = std::make_shared<std::function<void(const std::string&)>>(std::move(choose));
  std::vector<Gtk::Widget*> rows;
  for (const LanguagePickerEntry& language : languages) {
    auto* flag = Gtk::make_managed<LanguageFlag>(language.code, static_cast<int>(Len::r(22).resolve()),
                                                 static_cast<int>(Len::r(15).resolve()));
    auto* row = CustomGroupedListItem::radio<std::string>(
        {language.label, std::nullopt, RowLeading{.view = flag}}, language.code, currentCode,
        [dialogs, chosen](const std::string& code) {
          // The new language rebuilds the screen the chip is on: the list goes first.
          dialogs->close();
          // The code is captured as a copy, since the string behind the reference may no longer
          // exist when the idle call runs.
          Glib::signal_idle().connect_once([chosen, code] {
            // An empty callback is allowed: a pick then merely closes the dialog.
            if (*chosen) (*chosen)(code);
          });
        },
        ThemeController::instance().colors().cyan);
    row->set_name("language_picker_" + language.code);
    rows.push_back(row);
  }
  auto* list = Gtk::make_managed<CustomGroupedList>(rows, GroupedListOptions{.radius = 12, .bordered = true});
  list->set_name("language_picker_list");
  DialogOptions options;
  options.title = AppStringAccessors::desktopAppLanguageTitle();
  options.icon = MaterialIcons::translate;
  options.content = list;
  options.cancelLabel = AppStringAccessors::commonCancel();
  options.width = 360;
  auto* dialog = Gtk::make_managed<CustomDialog>(std::move(options));
  dialog->set_name("language_picker_dialog");
  dialogs->show(*dialog);
}

}  // namespace kestrune
