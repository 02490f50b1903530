#include "app/core/theme/text_language.h"

#include "core/src/localization/app_localization.h"
#include "core/src/localization/app_locales.h"

namespace kestrune {

namespace {

PangoLanguage* current = nullptr;

// Sets the language of one widget's Pango context; true when it changed.
bool setOn(GtkWidget* widget, PangoLanguage* language) {
  PangoContext* context = gtk_widget_get_pango_context(widget);
  if (pango_context_get_language(context) == language) return false;
  pango_context_set_language(context, language);
  return true;
}

// The widgets that lay out text with their own Pango context (labels, fields, and the drawing
// areas that paint text). Giving every other widget a context of its own would only cost: it is
// made with the widget's style, worked out early for a widget not yet on screen.
bool drawsText(GtkWidget* widget) {
  return GTK_IS_LABEL(widget) || GTK_IS_ENTRY(widget) || GTK_IS_TEXT_VIEW(widget) || GTK_IS_DRAWING_AREA(widget);
}

void sweep(GtkWidget* widget, gpointer language) {
  // Labels keep their measured size: a changed language must lay them out again.
  if (drawsText(widget) && setOn(widget, static_cast<PangoLanguage*>(language))) gtk_widget_queue_resize(widget);
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), sweep, language);
}

// Runs whenever a widget's parent changes: a widget put into a parent gets the language before it
// is first measured.
gboolean onParentSet(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count == 0 || current == nullptr) return TRUE;
  auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  if (widget != nullptr && gtk_widget_get_parent(widget) != nullptr && drawsText(widget)) setOn(widget, current);
  return TRUE;
}

}  // namespace

void setTextLanguage(std::string_view locale) {
  static const bool hooked = [] {
    g_signal_add_emission_hook(g_signal_lookup("parent-set", GTK_TYPE_WIDGET), 0, onParentSet, nullptr, nullptr);
    return true;
  }();
  (void)hooked;
  current = pango_language_from_string(textLanguageTag(locale).c_str());
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) sweep(GTK_WIDGET(it->data), current);
  g_list_free(toplevels);
}

std::string textLanguage() { return current ? pango_language_to_string(current) : std::string(kFallbackLocale); }

void applyTextLanguage(Gtk::Widget& root, std::string_view locale) {
  sweep(GTK_WIDGET(root.gobj()), pango_language_from_string(textLanguageTag(locale).c_str()));
}

int followLocalization(AppLocalization& localization) {
  setTextLanguage(localization.currentLocale());
  return localization.addListener([](std::string_view locale) {
    setTextLanguage(locale);
    signalLanguageChanged().emit();
  });
}

void followLanguage(Gtk::Label& label, std::function<std::string()> text) {
  label.set_text(text());
  signalLanguageChanged().connect(sigc::track_obj([&label, text = std::move(text)] { label.set_text(text()); }, label));
}

sigc::signal<void()>& signalLanguageChanged() {
  static sigc::signal<void()> changed;
  return changed;
}

}  // namespace kestrune
