#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>
#include <string_view>

namespace kestrune {

class AppLocalization;

// Tells Pango which language the texts are in. Pango picks the faces for a script by the
// language of the text, so without it Chinese and Korean come out with the forms of the first
// CJK face found (Japanese here). The language goes to every widget that exists now and to every
// widget put into a parent later. UI thread only.
void setTextLanguage(std::string_view locale);

// The tag last set ("en" before any).
std::string textLanguage();

// Gives one subtree its own language (a page that shows the texts of another language than the
// application's). Widgets added to it later get the application's language again.
void applyTextLanguage(Gtk::Widget& root, std::string_view locale);

// Applies the localisation's current language now and again on every switch; returns the
// listener's id.
int followLocalization(AppLocalization& localization);

// Emitted after every switch of the language that followLocalization follows, once the catalogue
// holds the new texts: views built once put their texts anew. UI thread only.
sigc::signal<void()>& signalLanguageChanged();

// Sets the label's text now and again after every language switch, for as long as the label
// lives (texts of views that are built once).
void followLanguage(Gtk::Label& label, std::function<std::string()> text);

}  // namespace kestrune
