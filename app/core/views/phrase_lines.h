#pragma once

#include <gtkmm.h>

namespace kestrune {

// A Japanese text of the label ends its lines between phrases, not inside a word (see
// core/src/common/japanese_phrases.h); kept up to date as the label's text changes. Other texts
// break as before. The label's other attributes stay. Every wrapping label of the program takes it.
void keepJapanesePhrasesWhole(Gtk::Label& label);

}  // namespace kestrune
