#pragma once
// The states assistive technologies read for the kit's drawn controls. GTK tells the states of its
// own check and radio buttons, but a kit choice is an event box around labels: to a screen reader
// it is a push button that never says it is the chosen one, and a kit dialog card is a panel with
// no name. The states given here are added to whatever GTK tells of the control (focused, showing,
// enabled, ...), and a change is announced as it happens (an ATK state change).

#include <gtkmm.h>

#include <string>
#include <vector>

namespace kestrune {

// One option of a one-of-many choice: a radio button, CHECKABLE, and CHECKED while it is the
// chosen one. An option of a list of rows (a language list) is SELECTABLE and SELECTED with it.
void announceAsChoice(Gtk::Widget& option, bool chosen, bool inList = false);
// Tells the option chosen or not (announced when it changes).
void setChosen(Gtk::Widget& option, bool chosen);
bool isChoice(Gtk::Widget& option);

// The options of one group, each a member of it (the ATK member-of relation): a screen reader
// counts "2 of 7" and knows the options belong together, wherever each sits in the tree.
void groupChoices(const std::vector<Gtk::Widget*>& options);

// A dialog card: role dialog, named by its title, MODAL (the window behind it takes no input).
void announceAsDialog(Gtk::Widget& card, const std::string& title);

}  // namespace kestrune
