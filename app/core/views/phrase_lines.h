#pragma once

#include <gtkmm.h>

namespace kestrune {

// A Japanese text of the label ends its lines between phrases, a Korean one between words, never
// inside a word (see core/src/common/japanese_phrases.h); kept up to date as the label's text
// changes. Other texts break as before. The label's other attributes stay.
void keepPhrasesWhole(Gtk::Label& label);
// The same for a layout drawn by hand, with the text it holds now (set the text first).
void keepPhrasesWhole(PangoLayout* layout);

// From now on every label of the process keeps its phrases whole (keepPhrasesWhole) once it is put
// in a container: body texts, tiles and cards as much as headings. Called once, before the first
// page is built; a second call does nothing.
void keepPhrasesWholeInEveryLabel();

}  // namespace kestrune
