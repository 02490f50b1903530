#include "app/core/views/custom_inputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/core/theme/theme_controller.h"
#include "app/core/views/accessible_names.h"
#include "app/core/views/accessible_states.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_motion.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/wrap_box.h"
#include "core/src/localization/app_string_accessors.h"

namespace kestrune {

namespace {

Gtk::InputPurpose purposeOf(InputKind kind) {
  switch (kind) {
    case InputKind::number: return Gtk::INPUT_PURPOSE_NUMBER;
    case InputKind::phone: return Gtk::INPUT_PURPOSE_PHONE;
    case InputKind::emailAddress: return Gtk::INPUT_PURPOSE_EMAIL;
    case InputKind::url: return Gtk::INPUT_PURPOSE_URL;
    case InputKind::visiblePassword: return Gtk::INPUT_PURPOSE_PASSWORD;
    case InputKind::name: return Gtk::INPUT_PURPOSE_NAME;
    default: return Gtk::INPUT_PURPOSE_FREE_FORM;
  }
}

}  // namespace

CustomTextField::CustomTextField(TextFieldOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), options_(std::move(options)), obscured_(options_.obscureText) {
  get_style_context()->add_class("kit-text-field-group");
  set_name("custom_text_field");
  if (options_.controller) entry_.set_buffer(options_.controller);
  caption_.set_text(options_.label);
  caption_.set_xalign(0.0);
  caption_.get_style_context()->add_class("kit-text-field-caption");
  pack_start(caption_, Gtk::PACK_SHRINK);

  frame_.get_style_context()->add_class("kit-text-field");
  if (options_.prefixIcon) {
    prefixBox_ = std::make_unique<Gtk::Box>();
    prefixBox_->get_style_context()->add_class("kit-field-icon");
    prefixIcon_ = std::make_unique<AppIcon>(*options_.prefixIcon, Len::r(16));
    prefixIcon_->set_halign(Gtk::ALIGN_CENTER);
    prefixIcon_->set_valign(Gtk::ALIGN_CENTER);
    prefixBox_->pack_start(*prefixIcon_, Gtk::PACK_EXPAND_WIDGET);
    frame_.pack_start(*prefixBox_, Gtk::PACK_SHRINK);
  }
  entry_.get_style_context()->add_class("kit-entry");
  entry_.set_invisible_char(U'\u2022');
  entry_.set_has_frame(false);
  entry_.set_alignment(0.0);
  // The field takes the width its parent gives it; GTK's own minimum of an entry (150 pixels)
  // would keep two fields from sharing a narrow row.
  entry_.set_width_chars(4);
  entry_.set_sensitive(options_.enabled);
  entry_.set_activates_default(false);
  hint_.set_text(options_.hint);
  hint_.set_name("custom_text_field_hint");
  hint_.get_style_context()->add_class("kit-text-field-hint");
  hint_.set_xalign(0.0);
  hint_.set_ellipsize(Pango::ELLIPSIZE_END);
  hint_.set_halign(Gtk::ALIGN_FILL);
  hint_.set_valign(Gtk::ALIGN_CENTER);
  hint_.set_no_show_all(true);
  entryLayer_.add(entry_);
  entryLayer_.add_overlay(hint_);
  entryLayer_.set_overlay_pass_through(hint_, true);  // clicks reach the entry below
  // A screen reader reads the field by its caption (the labelled-by relation); a field without one
  // by its hint.
  if (!options_.label.empty()) {
    captionControl(caption_, entry_);
    if (auto accessible = entry_.get_accessible()) accessible->set_description(options_.hint);
  } else {
    nameForAssistiveTechnologies(entry_, options_.hint);
  }
  frame_.pack_start(entryLayer_, Gtk::PACK_EXPAND_WIDGET);
  if (options_.obscureText) {
    toggleBox_ = std::make_unique<Gtk::EventBox>();
    toggleBox_->set_name("custom_text_field_obscure_toggle");
    toggleBox_->set_visible_window(false);
    toggleBox_->get_style_context()->add_class("kit-field-icon");
    toggleIcon_ = std::make_unique<AppIcon>(MaterialIcons::visibility, Len::r(16));
    toggleIcon_->set_halign(Gtk::ALIGN_CENTER);
    toggleIcon_->set_valign(Gtk::ALIGN_CENTER);
    toggleBox_->add(*toggleIcon_);
    toggleBox_->add_events(Gdk::BUTTON_PRESS_MASK);
    toggleBox_->signal_button_press_event().connect([this](GdkEventButton* e) {
      if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return false;
      toggleObscured();
      return true;
    });
    // A button to a screen reader, named for what it does, but no Tab stop of its own (as GTK's
    // password entry has it): Tab goes from one field straight on to the next, and what is typed
    // after it never lands on the eye. From the keyboard, Alt+F8 in the field shows or hides the text.
    if (auto accessible = toggleBox_->get_accessible()) accessible->set_role(Atk::ROLE_PUSH_BUTTON);
    toggleBox_->set_can_focus(false);
    entry_.signal_key_press_event().connect(
        [this](GdkEventKey* event) {
          const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
          if (event->keyval != GDK_KEY_F8 || mods != GDK_MOD1_MASK) return false;
          toggleObscured();
          return true;
        },
        false);
    frame_.pack_start(*toggleBox_, Gtk::PACK_SHRINK);
  }
  pack_start(frame_, Gtk::PACK_SHRINK);
  setClass(frame_, "disabled", !options_.enabled);

  entry_.signal_focus_in_event().connect([this](GdkEventFocus*) { setClass(frame_, "focused", true); return false; });
  entry_.signal_focus_out_event().connect([this](GdkEventFocus*) { setClass(frame_, "focused", false); return false; });
  entry_.signal_changed().connect([this] {
    updateHint();
    if (options_.onChanged) options_.onChanged(entry_.get_text());
  });
  entry_.signal_activate().connect([this] {
    // Enter in a field without an action of its own is the dialog's (its confirm button).
    if (options_.onSubmitted) options_.onSubmitted(entry_.get_text());
    else CustomDialog::activateDefaultAround(*this);
  });
  if (options_.autofocus) entry_.signal_map().connect([this] { entry_.grab_focus(); });

  applyBehaviour();
  applySizes();
  updateHint();
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] { applySizes(); });
  show_all();
}

CustomTextField::~CustomTextField() { themeChanged_.disconnect(); }

void CustomTextField::toggleObscured() {
  obscured_ = !obscured_;
  applyBehaviour();
}

void CustomTextField::applyBehaviour() {
  const TextFieldBehaviour behaviour = textFieldBehaviour(options_.obscureText, options_.keyboardType, obscured_,
                                                          options_.enabled, options_.autofillHints);
  entry_.set_visibility(!behaviour.hidden);
  entry_.set_input_purpose(purposeOf(behaviour.inputKind));
  // GTK has no autocorrect or smart punctuation; spell checking and completion hints are the
  // closest the input method understands. Autofill hints have no GTK counterpart.
  Gtk::InputHints hints = Gtk::INPUT_HINT_NONE;
  if (!behaviour.autocorrect) hints |= Gtk::INPUT_HINT_NO_SPELLCHECK;
  if (behaviour.suggestions) hints |= Gtk::INPUT_HINT_WORD_COMPLETION;
  if (behaviour.inputKind == InputKind::emailAddress || options_.obscureText) hints |= Gtk::INPUT_HINT_NO_EMOJI;
  entry_.set_input_hints(hints);
  if (toggleIcon_) toggleIcon_->setGlyph(behaviour.hidden ? MaterialIcons::visibility : MaterialIcons::visibilityOff);
  if (toggleBox_) {
    const std::string name = behaviour.hidden ? AppStringAccessors::commonShowPassword() : AppStringAccessors::commonHidePassword();
    toggleBox_->set_tooltip_text(name);
    if (auto accessible = toggleBox_->get_accessible()) accessible->set_name(name);
  }
}

void CustomTextField::HintLayer::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Overlay::get_preferred_width_vfunc(minimum, natural);
  // Measured in the hint's own font, whether it shows now or not: the field keeps its width when
  // typing hides the hint. Only the natural width: a narrow window may still cut a hint (a field
  // cannot make a page wider than the window), but a form that can give the room gives it.
  const std::string text = hint_.get_text();
  if (text.empty()) return;
  int width = 0, height = 0;
  const_cast<Gtk::Label&>(hint_).create_pango_layout(text)->get_pixel_size(width, height);
  const Gtk::Border padding = hint_.get_style_context()->get_padding(hint_.get_state_flags());
  natural = std::max(natural, width + padding.get_left() + padding.get_right() + hint_.get_margin_start() +
                                  hint_.get_margin_end());
}

void CustomTextField::updateHint() { hint_.set_visible(!options_.hint.empty() && entry_.get_text_length() == 0); }

void CustomTextField::applySizes() { caption_.set_margin_bottom(px(Len::h(6))); }

SegmentedControlBase::SegmentedControlBase(std::vector<SegmentSpec> options, int selectedIndex,
                                           std::function<void(int)> onChangedIndex, bool wrap, bool expand)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), specs_(std::move(options)), selected_(selectedIndex),
      onChangedIndex_(std::move(onChangedIndex)), wrap_(wrap), expand_(expand) {
  get_style_context()->add_class("kit-segmented");
  set_name("custom_segmented_control");
  // Leading views are owned by the caller's make_managed; keep them alive across rebuilds.
  for (auto& s : specs_)
    if (s.leading) s.leading->reference();
  rebuild();
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] { rebuild(); });
}

SegmentedControlBase::~SegmentedControlBase() {
  themeChanged_.disconnect();
  for (auto& s : specs_)
    if (s.leading) s.leading->unreference();
}

void SegmentedControlBase::setSelectedIndex(int index) {
  if (index == selected_) return;
  selected_ = index;
  rebuild();
}

void SegmentedControlBase::rebuild() {
  // A choice made from the keyboard keeps the focus on the option it chose, once rebuilt.
  int focusedOption = -1;
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    if (Gtk::Widget* focus = window->get_focus(); focus && focus->is_ancestor(*this)) {
      focusedOption = 0;
      std::function<bool(Gtk::Widget&)> count = [&](Gtk::Widget& w) {
        if (w.get_name() == "custom_segment_option") {
          if (&w == focus) return true;
          ++focusedOption;
          return false;
        }
        if (auto* container = dynamic_cast<Gtk::Container*>(&w)) {
          for (Gtk::Widget* child : container->get_children()) {
            if (count(*child)) return true;
          }
        }
        return false;
      };
      if (!count(*this)) focusedOption = -1;
    }
  }
  // The choice may be made from a tap on an option this replaces (its holder sets it right back).
  discardChildrenLater(*this);
  CustomHover* refocus = nullptr;
  // A wrapping control takes the width it is given and lays its options out in it anew on every
  // size change; a single row keeps its natural width unless it is told to fill.
  set_halign(expand_ || wrap_ ? Gtk::ALIGN_FILL : Gtk::ALIGN_START);
  const auto& colors = ThemeController::instance().colors();
  Gtk::Container* host = nullptr;
  if (wrap_) {
    auto* flow = Gtk::make_managed<WrapBox>(px(Len::w(4)), px(Len::h(4)));
    flow->set_name("custom_segmented_wrap");
    pack_start(*flow, Gtk::PACK_EXPAND_WIDGET);
    host = flow;
  } else {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, px(Len::w(3)));
    row->set_homogeneous(expand_);
    pack_start(*row, Gtk::PACK_EXPAND_WIDGET);
    host = row;
  }
  std::vector<Gtk::Widget*> built;
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    const bool selected = static_cast<int>(i) == selected_;
    const auto& spec = specs_[i];
    const double radius = NumericPaddingExtension::r(selected ? 8 : 6);
    auto* hover = Gtk::make_managed<CustomHover>(HoverOptions{[this, i] { report(static_cast<int>(i)); },
                                                              selected ? 1.5 : 1.0, selected, colors.accentDark, false, 1.0,
                                                              1.0, CornerRadii::all(radius)});
    hover->set_name("custom_segment_option");
    // One choice of a group, as a radio button is: one Tab stop for the group, arrows within it.
    // The chosen one says so; a choice that moved here is announced.
    const bool moved = builtSelected_ >= 0 && builtSelected_ != selected_;
    announceAsChoice(*hover, selected && !moved);
    if (selected && moved) setChosen(*hover, true);
    built.push_back(hover);
    auto* pill = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    addClasses(*pill, {"kit-segment"});
    setClass(*pill, "selected", selected);
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    content->set_halign(Gtk::ALIGN_CENTER);
    content->set_valign(Gtk::ALIGN_CENTER);
    if (spec.leading) {
      if (auto* old = spec.leading->get_parent()) old->remove(*spec.leading);
      spec.leading->set_margin_end(px(Len::w(5)));
      content->pack_start(*spec.leading, Gtk::PACK_SHRINK);
    } else if (spec.icon) {
      auto* icon = Gtk::make_managed<AppIcon>(*spec.icon, Len::r(13));
      icon->set_margin_end(px(Len::w(4)));
      content->pack_start(*icon, Gtk::PACK_SHRINK);
    }
    auto* label = Gtk::make_managed<Gtk::Label>(spec.label);
    label->set_single_line_mode(true);
    if (expand_ && !wrap_) label->set_ellipsize(Pango::ELLIPSIZE_END);
    content->pack_start(*label, Gtk::PACK_SHRINK);
    // The selected choice's content stands slightly larger.
    auto* scaled = Gtk::make_managed<ScaledBin>(selected ? 1.02 : 1.0);
    scaled->set_name("custom_segment_content");
    scaled->add(*content);
    pill->pack_start(*scaled, Gtk::PACK_EXPAND_WIDGET);
    hover->add(*pill);
    if (auto* flow = dynamic_cast<WrapBox*>(host)) flow->append(*hover);
    else static_cast<Gtk::Box*>(host)->pack_start(*hover, expand_ ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
    if (expand_ && !wrap_) hover->set_halign(Gtk::ALIGN_FILL);
    if (static_cast<int>(i) == focusedOption) refocus = hover;
  }
  groupChoices(built);
  builtSelected_ = selected_;
  show_all();
  if (refocus) refocus->grab_focus();
}

std::vector<CustomHover*> SegmentedControlBase::options() const {
  std::vector<CustomHover*> found;
  std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& w) {
    if (auto* hover = dynamic_cast<CustomHover*>(&w); hover && w.get_name() == "custom_segment_option") {
      found.push_back(hover);
      return;
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&w)) {
      for (Gtk::Widget* child : container->get_children()) collect(*child);
    }
  };
  // Only the options of the current build (the last child): a replaced one may wait to be freed.
  auto children = const_cast<SegmentedControlBase*>(this)->get_children();
  if (!children.empty()) collect(*children.back());
  return found;
}

bool SegmentedControlBase::on_focus(Gtk::DirectionType direction) {
  if (direction != Gtk::DIR_TAB_FORWARD && direction != Gtk::DIR_TAB_BACKWARD) return Gtk::Box::on_focus(direction);
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  // Tab leaves the group from whichever option has the focus.
  if (focus && focus->is_ancestor(*this)) return false;
  const auto all = options();
  if (all.empty()) return false;
  const int index = selected_ >= 0 && selected_ < static_cast<int>(all.size()) ? selected_ : 0;
  if (!all[index]->get_can_focus()) return false;
  all[index]->grab_focus();
  return true;
}

bool SegmentedControlBase::on_key_press_event(GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  const auto all = options();
  int at = -1;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == focus) at = static_cast<int>(i);
  }
  if (mods != 0 || at < 0) return Gtk::Box::on_key_press_event(event);
  const int count = static_cast<int>(all.size());
  // Left and right follow the reading direction; the ends go round, as in a radio group.
  const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
  int next = at;
  switch (event->keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      next = rtl ? at + 1 : at - 1;
      break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      next = rtl ? at - 1 : at + 1;
      break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      next = at - 1;
      break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      next = at + 1;
      break;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      next = 0;
      break;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      next = count - 1;
      break;
    default:
      return Gtk::Box::on_key_press_event(event);
  }
  next = (next % count + count) % count;
  if (arrowsMoveFocusOnly_) {
    all[next]->grab_focus();
    return true;
  }
  if (next == at && next == selected_) return true;
  // The focus moves first: the holder's rebuild keeps it on the option that has it.
  all[next]->grab_focus();
  if (next != selected_) report(next);
  return true;
}

void SegmentedControlBase::report(int index) {
  if (!onChangedIndex_) return;
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  const bool focusHere = focus && focus->is_ancestor(*this);
  const std::string name = get_name();
  auto changed = onChangedIndex_;  // the holder may rebuild or replace this control
  changed(index);
  // A holder that builds its page anew replaces this control with one of the same name: the
  // keyboard goes on in that one, at its choice, rather than falling out of the page.
  if (!focusHere || name.empty() || name == "custom_segmented_control") return;
  Glib::signal_idle().connect_once(sigc::track_obj(
      [window, name] {
        if (window->get_focus()) return;
        if (auto* again = dynamic_cast<SegmentedControlBase*>(findWidgetByName(*window, name))) {
          again->child_focus(Gtk::DIR_TAB_FORWARD);
        }
      },
      *window));
}

CustomSlider::CustomSlider(SliderOptions options)
    : Gtk::Scale(Gtk::ORIENTATION_HORIZONTAL), options_(std::move(options)) {
  get_style_context()->add_class("kit-slider");
  set_name("custom_slider");
  ringWholeControl(*this, 0);
  set_draw_value(false);
  set_has_origin(true);
  const double lo = options_.min, hi = std::max(options_.max, options_.min);
  const double step = options_.divisions > 0 && hi > lo ? (hi - lo) / options_.divisions : (hi - lo) / 100.0;
  set_adjustment(Gtk::Adjustment::create(std::clamp(options_.value, lo, hi), lo, hi, step, step, 0));
  signal_change_value().connect([this, lo, hi](Gtk::ScrollType, double v) {
    double snapped = std::clamp(v, lo, hi);
    if (options_.divisions > 0 && hi > lo) {
      const double stepSize = (hi - lo) / options_.divisions;
      snapped = lo + std::round((snapped - lo) / stepSize) * stepSize;
    }
    // The caller holds the value: report it and let the rebuild move the thumb.
    if (options_.onChanged) options_.onChanged(snapped);
    set_value(snapped);
    return true;
  }, false);
  // The wheel is the page's while the user scrolls past: the slider takes it only once it has the
  // focus (clicked, or reached by Tab); otherwise the event goes on to what scrolls around it.
  signal_scroll_event().connect([this](GdkEventScroll*) {
    if (has_focus()) return false;
    g_signal_stop_emission_by_name(gobj(), "scroll-event");
    return false;
  }, false);
  signal_button_press_event().connect([this](GdkEventButton*) {
    if (!dragging_ && options_.onChangeStart) options_.onChangeStart(get_value());
    dragging_ = true;
    return false;
  }, false);
  signal_button_release_event().connect([this](GdkEventButton*) {
    if (dragging_ && options_.onChangeEnd) options_.onChangeEnd(get_value());
    dragging_ = false;
    return false;
  }, false);
}

std::optional<double> CustomSlider::highlightPosition() const {
  if (!options_.highlightValue || !(options_.max > options_.min)) return std::nullopt;
  return (*options_.highlightValue - options_.min) / (options_.max - options_.min);
}

bool CustomSlider::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gtk::Scale::on_draw(cr);
  if (options_.divisions <= 0 && !highlightPosition()) return false;
  GdkRectangle range{};
  gtk_range_get_range_rect(GTK_RANGE(gobj()), &range);
  int sliderStart = 0, sliderEnd = 0;
  gtk_range_get_slider_range(GTK_RANGE(gobj()), &sliderStart, &sliderEnd);
  const double thumbX = (sliderStart + sliderEnd) / 2.0;
  const double half = (sliderEnd - sliderStart) / 2.0;
  // The thumb's centre travels from left + half to right - half: that is the track.
  const double left = range.x + half;
  const double width = range.width - 2 * half;
  const double cy = range.y + range.height / 2.0;
  const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
  const auto& c = ThemeController::instance().colors();
  const auto highlight = highlightPosition();
  const Argb activeTick = Argb(0xFFFFFFFF).withOpacity(0.38);
  const Argb inactiveTick = c.textSecondary.withOpacity(0.38);
  if (options_.divisions <= 0) {
    // A continuous slider has no ticks but the highlighted one.
    const double t = std::clamp(*highlight, 0.0, 1.0);
    const double x = left + width * (rtl ? 1 - t : t);
    const bool active = rtl ? x >= thumbX : x <= thumbX;
    setSourceArgb(cr, active ? activeTick.withAlpha(0xFF) : c.accent, active ? 1.0 : 0.9);
    cr->arc(x, cy, options_.highlightedTickRadius, 0, 2 * M_PI);
    cr->fill();
    return false;
  }
  for (int i = 0; i <= options_.divisions; ++i) {
    const double x = left + width * i / options_.divisions;
    const double t = tickFraction(x, left, width, rtl);
    const bool active = rtl ? x >= thumbX : x <= thumbX;
    const bool highlighted = highlight && isHighlightedTick(t, *highlight);
    Argb color = active ? activeTick : inactiveTick;
    double opacity = 1.0;
    if (highlighted) {
      color = active ? activeTick.withAlpha(0xFF) : c.accent;
      opacity = active ? 1.0 : 0.9;
    }
    setSourceArgb(cr, color, opacity);
    cr->arc(x, cy, highlighted ? options_.highlightedTickRadius : options_.tickRadius, 0, 2 * M_PI);
    cr->fill();
  }
  return false;
}

}  // namespace kestrune
