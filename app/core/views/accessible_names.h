#pragma once
// The names assistive technologies read for the kit's controls. GTK names its own buttons after
// their labels, but a kit control is a drawn surface or an event box around labels of its own: to
// a screen reader it is a button without a name. A control marked here is named, whenever a name
// is asked for and it has none given, after what the user sees of it: the label that captions it
// (its mnemonic label, the labelled-by relation), else the texts of the labels it shows (those of a
// control inside it are that control's), else its tooltip. Asked for at that moment, the name
// follows a language switch, a count or a subtitle that changes in place.

#include <gtkmm.h>

#include <string>

namespace kestrune {

void nameAfterShownText(Gtk::Widget& control);

// The name that rule gives `control` now ("" when it shows no text and has no caption or tooltip).
std::string shownTextName(Gtk::Widget& control);

// Links a visible caption to the control it names: a screen reader reads the control by it, and
// the control's accessible carries the labelled-by relation.
void captionControl(Gtk::Label& caption, Gtk::Widget& control);

}  // namespace kestrune
