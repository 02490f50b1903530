#include "app/core/views/phrase_lines.h"

#include <vector>

#include "core/src/common/japanese_phrases.h"

namespace kestrune {

namespace {

constexpr const char* kPhrasesKey = "kestrune-unbreakable-phrases";

// A label's attributes reach its layout merged into its style's (letter spacing, font features)
// by pango_attr_list_change, which joins equal attributes that touch: two phrases side by side
// would become one stretch without a break. This "no breaks" attribute is equal only to one over
// the same range, so neighbouring phrases stay apart; it is Pango's own in every other respect.
PangoAttribute* phraseAttribute(guint begin, guint end);

PangoAttribute* copyPhraseAttribute(const PangoAttribute* attribute) {
  return phraseAttribute(attribute->start_index, attribute->end_index);
}

void destroyPhraseAttribute(PangoAttribute* attribute) { g_free(attribute); }

gboolean phraseAttributesEqual(const PangoAttribute* a, const PangoAttribute* b) {
  return a->start_index == b->start_index && a->end_index == b->end_index;
}

const PangoAttrClass kPhraseAttributeClass = {PANGO_ATTR_ALLOW_BREAKS, copyPhraseAttribute, destroyPhraseAttribute,
                                              phraseAttributesEqual};

PangoAttribute* phraseAttribute(guint begin, guint end) {
  auto* attribute = g_new0(PangoAttrInt, 1);
  pango_attribute_init(&attribute->attr, &kPhraseAttributeClass);
  attribute->value = FALSE;  // breaks are not allowed inside
  attribute->attr.start_index = begin;
  attribute->attr.end_index = end;
  return &attribute->attr;
}

void applyPhrases(GtkLabel* label) {
  const std::vector<text::PhraseSpan> phrases = text::unbreakableSpans(gtk_label_get_text(label));
  PangoAttrList* current = gtk_label_get_attributes(label);
  if (phrases.empty() && current == nullptr) return;
  PangoAttrList* attributes = current ? pango_attr_list_copy(current) : pango_attr_list_new();
  // The spans of the text before: dropped.
  PangoAttrList* old = pango_attr_list_filter(
      attributes, [](PangoAttribute* a, gpointer) -> gboolean { return a->klass->type == PANGO_ATTR_ALLOW_BREAKS; },
      nullptr);
  if (old == nullptr && phrases.empty()) {  // nothing to change: the label keeps its layout
    pango_attr_list_unref(attributes);
    return;
  }
  if (old != nullptr) pango_attr_list_unref(old);
  for (const text::PhraseSpan& phrase : phrases) {
    pango_attr_list_insert(attributes, phraseAttribute(static_cast<guint>(phrase.begin), static_cast<guint>(phrase.end)));
  }
  gtk_label_set_attributes(label, attributes);
  pango_attr_list_unref(attributes);
}

void keepLabelPhrasesWhole(GtkLabel* label) {
  applyPhrases(label);
  if (g_object_get_data(G_OBJECT(label), kPhrasesKey)) return;
  g_object_set_data(G_OBJECT(label), kPhrasesKey, GINT_TO_POINTER(1));
  g_signal_connect(label, "notify::label",
                   G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) { applyPhrases(GTK_LABEL(object)); }),
                   nullptr);
}

}  // namespace

void keepPhrasesWhole(Gtk::Label& label) { keepLabelPhrasesWhole(label.gobj()); }

void keepPhrasesWhole(PangoLayout* layout) {
  const std::vector<text::PhraseSpan> phrases = text::unbreakableSpans(pango_layout_get_text(layout));
  if (phrases.empty()) return;
  PangoAttrList* current = pango_layout_get_attributes(layout);
  PangoAttrList* attributes = current ? pango_attr_list_copy(current) : pango_attr_list_new();
  for (const text::PhraseSpan& phrase : phrases) {
    pango_attr_list_insert(attributes, phraseAttribute(static_cast<guint>(phrase.begin), static_cast<guint>(phrase.end)));
  }
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
}

void keepPhrasesWholeInEveryLabel() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_type_class_unref(g_type_class_ref(GTK_TYPE_LABEL));
  g_signal_add_emission_hook(
      g_signal_lookup("parent-set", GTK_TYPE_WIDGET), 0,
      +[](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
        auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
        if (GTK_IS_LABEL(widget) && gtk_widget_get_parent(widget) != nullptr) keepLabelPhrasesWhole(GTK_LABEL(widget));
        return TRUE;  // stays for every later emission
      },
      nullptr, nullptr);
}

}  // namespace kestrune
