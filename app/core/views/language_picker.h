#pragma once
// The application's languages as a list to pick from, for the title bars' language chips: one row
// per language with its flag and its own name, the current one marked. Choosing a row closes the
// list and hands its code over; the chip itself keeps its place and width until then.

#include <functional>
#include <string>
#include <vector>

namespace kestrune {

struct LanguagePickerEntry {
  std::string code;
  std::string label;  // the language's own name
};

// Shows the list as a dialog of the root view; does nothing before the root view exists.
void showLanguagePicker(const std::vector<LanguagePickerEntry>& languages, const std::string& currentCode,
                        std::function<void(const std::string&)> choose);

}  // namespace kestrune
