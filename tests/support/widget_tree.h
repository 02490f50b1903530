#pragma once
// Finds widgets in a real widget tree the way a person or an assistive tool does: by the widget
// name set for styling and for finding things, by the text a label shows, by type and position.
// Tests reach the parts of a page through these instead of accessors on the page.

#include <gtkmm.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrune::widget_tree {

// Every widget below `root` (and `root` itself) in tree order: a parent before its children, the
// children in their container's order. Hidden widgets are included.
inline void visit(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& each) {
  each(root);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : container->get_children()) visit(*child, each);
  }
}

// The widgets of type T below `root` (or `root` itself) that `keep` accepts, in tree order.
template <class T = Gtk::Widget>
std::vector<T*> all(Gtk::Widget& root, const std::function<bool(T&)>& keep = {}) {
  std::vector<T*> found;
  visit(root, [&](Gtk::Widget& w) {
    if (auto* t = dynamic_cast<T*>(&w); t != nullptr && (!keep || keep(*t))) found.push_back(t);
  });
  return found;
}

// The `index`-th (0-based) widget of type T in tree order; null when there are fewer.
template <class T>
T* nth(Gtk::Widget& root, std::size_t index) {
  auto found = all<T>(root);
  return index < found.size() ? found[index] : nullptr;
}

template <class T>
T* first(Gtk::Widget& root) {
  return nth<T>(root, 0);
}

// The widgets named `name` (Gtk::Widget::set_name) as type T, in tree order.
template <class T = Gtk::Widget>
std::vector<T*> allNamed(Gtk::Widget& root, const std::string& name) {
  return all<T>(root, [&](T& w) { return w.get_name() == name; });
}

// The first widget named `name` as type T; null when there is none (or it is of another type).
template <class T = Gtk::Widget>
T* named(Gtk::Widget& root, const std::string& name) {
  auto found = allNamed<T>(root, name);
  return found.empty() ? nullptr : found.front();
}

// The first widget below `root` (or `root` itself) whose style carries the CSS class `cssClass`, as
// type T; null when there is none.
template <class T = Gtk::Widget>
T* withClass(Gtk::Widget& root, const std::string& cssClass) {
  auto found = all<T>(root, [&](T& w) { return w.get_style_context()->has_class(cssClass); });
  return found.empty() ? nullptr : found.front();
}

// How many lines a wrapping container lays its shown children out in, as their places say: a child
// starts a new line when it sits left of the one before it or below it.
inline int wrappedLines(Gtk::Container& wrap) {
  int lines = 0;
  Gtk::Allocation previous;
  for (auto* child : wrap.get_children()) {
    if (!child->get_visible()) continue;
    const Gtk::Allocation a = child->get_allocation();
    if (lines == 0 || a.get_x() <= previous.get_x() || a.get_y() >= previous.get_y() + previous.get_height()) ++lines;
    previous = a;
  }
  return lines;
}

// Whether a label below `root` (or `root` itself) reads exactly `text`.
inline bool showsText(Gtk::Widget& root, const std::string& text) {
  return !all<Gtk::Label>(root, [&](Gtk::Label& l) { return l.get_text() == text; }).empty();
}

// The texts of the labels below `root`, in tree order.
inline std::vector<std::string> texts(Gtk::Widget& root) {
  std::vector<std::string> out;
  for (auto* label : all<Gtk::Label>(root)) out.push_back(label->get_text());
  return out;
}

// The first label below `root` (or `root` itself); its text, or "" when there is none.
inline std::string firstText(Gtk::Widget& root) {
  auto* label = first<Gtk::Label>(root);
  return label ? std::string(label->get_text()) : std::string();
}

// The first widget named `name` (as type T) that holds a label reading exactly `text`.
template <class T = Gtk::Widget>
T* namedWithText(Gtk::Widget& root, const std::string& name, const std::string& text) {
  for (auto* w : allNamed<T>(root, name)) {
    if (showsText(*w, text)) return w;
  }
  return nullptr;
}

// The nearest ancestor of `widget` (itself excluded) of type T; null when there is none.
template <class T>
T* ancestor(Gtk::Widget& widget) {
  for (Gtk::Widget* w = widget.get_parent(); w != nullptr; w = w->get_parent()) {
    if (auto* t = dynamic_cast<T*>(w)) return t;
  }
  return nullptr;
}

// The nearest ancestor of `widget` (itself excluded) named `name`.
template <class T = Gtk::Widget>
T* ancestorNamed(Gtk::Widget& widget, const std::string& name) {
  for (Gtk::Widget* w = widget.get_parent(); w != nullptr; w = w->get_parent()) {
    if (w->get_name() == name) return dynamic_cast<T*>(w);
  }
  return nullptr;
}

// The colour a widget paints at a point of its own (0xAARRGGBB, alpha premultiplied as cairo keeps
// it); by default its centre. The widget must have a size.
inline std::uint32_t pixelAt(Gtk::Widget& widget, int x = -1, int y = -1) {
  const int width = widget.get_allocated_width(), height = widget.get_allocated_height();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
  gtk_widget_draw(GTK_WIDGET(widget.gobj()), Cairo::Context::create(surface)->cobj());
  surface->flush();
  if (x < 0) x = width / 2;
  if (y < 0) y = height / 2;
  const unsigned char* row = surface->get_data() + static_cast<std::ptrdiff_t>(y) * surface->get_stride();
  return reinterpret_cast<const std::uint32_t*>(row)[x];
}

// What a Gtk::Stack shows (a router's pages sit in one): its visible child, or null.
inline Gtk::Widget* shownChild(Gtk::Widget& stack) {
  auto* s = dynamic_cast<Gtk::Stack*>(&stack);
  return s ? s->get_visible_child() : nullptr;
}

// Whether the page named `name` is what the router shows: the application's routed pages sit in
// the first stack below `root` (the root view's or the router's own widget); a page of the console
// shell sits inside the shell's frame, which is then the stack's shown child.
inline bool routeShows(Gtk::Widget& root, const std::string& name) {
  auto* stack = dynamic_cast<Gtk::Stack*>(&root) ? static_cast<Gtk::Stack*>(&root) : first<Gtk::Stack>(root);
  Gtk::Widget* shown = stack ? stack->get_visible_child() : nullptr;
  if (shown == nullptr) return false;
  if (shown->get_name() == name) return true;
  for (auto* page : allNamed(*shown, name)) {
    if (page->get_visible() && page->get_parent() != nullptr) return true;
  }
  return false;
}

}  // namespace kestrune::widget_tree
