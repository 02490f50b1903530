/*
 * Declares the kit's pressable buttons and the option structs they are built from. Each family has
 * a base class that does the work behind a protected constructor, and small subclasses that fix
 * the variant, so callers choose a look by choosing a class. Options are read at construction and
 * have no setters: to make a button busy or disabled, the caller builds a new one. An empty
 * onPressed means disabled in all three families.
 */
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/views/app_icon.h"
#include "app/core/views/custom_hover.h"
#include "app/core/views/custom_loading.h"
#include "core/src/theme/kit_variants.h"

namespace kestrune {

// Opacity of a kit control that has no action.
inline constexpr double kDisabledOpacity = 0.45;

struct ElevatedButtonOptions {
  std::string label = {};
  std::optional<IconGlyph> leadingIcon = {};
  std::optional<IconGlyph> trailingIcon = {};
  std::function<void()> onPressed = {};  // none: disabled
  // Withholds onPressed and shows a ring in place of the label and icons. With an onPressed set,
  // the button can still hold the focus.
  bool isLoading = false;
  bool expand = false;
  bool highlighted = false;
  // Least height in pixels; when absent, the content decides.
  std::optional<double> height = {};
  // Takes effect for variants that have a depth colour.
  bool raised = false;
  std::optional<std::string> tooltip = {};
};

// Pressable button of the kit. One layout for all variants; a variant only picks colours (the
// style sheet's ".kit-elevated-button.<variant>" rules and the variant's depth colour).
class CustomElevatedButton : public CustomHover {
 public:
  ElevatedVariant variant() const { return variant_; }
  // False without an action and also while loading, even if onPressed is set.
  bool isEnabled() const;
  Gtk::Label& label() { return label_; }
  bool isLoading() const { return options_.isLoading; }

 protected:
  CustomElevatedButton(ElevatedVariant variant, ElevatedButtonOptions options, FilledOverrides overrides = {});

 private:
  ElevatedVariant variant_;
  // Kept for the button's whole life, since isEnabled() and the theme handler read it later.
  ElevatedButtonOptions options_;
  FilledOverrides overrides_;
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label label_;
  // Owned here, not by GTK. Members are destroyed in reverse order, so the icons and the ring go
  // before the label and the content box they sit in.
  std::unique_ptr<AppIcon> leading_, trailing_;
  std::unique_ptr<CustomLoadingIndicator> spinner_;
  // The handler captures `this`, so the destructor has to disconnect it.
  sigc::connection themeChanged_;
  void applyColors();
  void applySizes();

 public:
  ~CustomElevatedButton() override;
};

// Either colour may be left out. Giving one still fixes both fill and text by widget CSS, worked
// out again from the palette on each theme change.
class CustomElevatedButtonFilled : public CustomElevatedButton {
 public:
  explicit CustomElevatedButtonFilled(ElevatedButtonOptions o, std::optional<Argb> backgroundColor = std::nullopt,
                                      std::optional<Argb> foregroundColor = std::nullopt)
      : CustomElevatedButton(ElevatedVariant::filled, std::move(o), FilledOverrides{backgroundColor, foregroundColor}) {}
};
class CustomElevatedButtonTonal : public CustomElevatedButton {
 public:
  explicit CustomElevatedButtonTonal(ElevatedButtonOptions o) : CustomElevatedButton(ElevatedVariant::tonal, std::move(o)) {}
};
class CustomElevatedButtonOutlined : public CustomElevatedButton {
 public:
  explicit CustomElevatedButtonOutlined(ElevatedButtonOptions o) : CustomElevatedButton(ElevatedVariant::outlined, std::move(o)) {}
};
class CustomElevatedButtonDestructive : public CustomElevatedButton {
 public:
  explicit CustomElevatedButtonDestructive(ElevatedButtonOptions o) : CustomElevatedButton(ElevatedVariant::destructive, std::move(o)) {}
};
class CustomElevatedButtonContrast : public CustomElevatedButton {
 public:
  explicit CustomElevatedButtonContrast(ElevatedButtonOptions o) : CustomElevatedButton(ElevatedVariant::contrast, std::move(o)) {}
};

struct TextButtonOptions {
  std::optional<IconGlyph> icon = {};
  std::string label = {};
  std::function<void()> onPressed = {};
};

// Unlike the other two families it has no theme connection: its icon is 16 pixels with a gap of 6,
// both unscaled, and its colours come from the variant class.
class CustomTextButton : public CustomHover {
 public:
  TextButtonVariant variant() const { return variant_; }
  Gtk::Box& content() { return content_; }
  Gtk::Label& label() { return label_; }

 protected:
  CustomTextButton(TextButtonVariant variant, TextButtonOptions options);

 private:
  TextButtonVariant variant_;
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label label_;
  std::unique_ptr<AppIcon> icon_;
};

class CustomTextButtonStandard : public CustomTextButton {
 public:
  explicit CustomTextButtonStandard(TextButtonOptions o) : CustomTextButton(TextButtonVariant::standard, std::move(o)) {}
};
class CustomTextButtonMuted : public CustomTextButton {
 public:
  explicit CustomTextButtonMuted(TextButtonOptions o) : CustomTextButton(TextButtonVariant::muted, std::move(o)) {}
};
class CustomTextButtonDestructive : public CustomTextButton {
 public:
  explicit CustomTextButtonDestructive(TextButtonOptions o) : CustomTextButton(TextButtonVariant::destructive, std::move(o)) {}
};

struct IconButtonOptions {
  IconGlyph icon = {};
  std::function<void()> onPressed = {};
  std::optional<Len> padding = {};  // default 6.r on every side
  // As with elevated buttons, this needs a depth colour from the variant. It also deepens the
  // press from 1.0 to 1.5.
  bool raised = false;
  std::optional<Len> size = {};     // default 16.r
  // Also the name given to assistive technologies, so a button without it has no name from this
  // class.
  std::optional<std::string> tooltip = {};
};

class CustomIconButton : public CustomHover {
 public:
  IconButtonVariant variant() const { return variant_; }
  Gtk::Box& content() { return content_; }

 protected:
  // ghostColor goes both into the choice of button colours and to the icon itself; without it the
  // icon uses the CSS colour.
  CustomIconButton(IconButtonVariant variant, IconButtonOptions options, std::optional<Argb> ghostColor = std::nullopt);

 private:
  IconButtonVariant variant_;
  IconButtonOptions options_;
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL};
  std::unique_ptr<AppIcon> icon_;
  sigc::connection themeChanged_;

 public:
  ~CustomIconButton() override;
};

class CustomIconButtonGhost : public CustomIconButton {
 public:
  explicit CustomIconButtonGhost(IconButtonOptions o, std::optional<Argb> color = std::nullopt)
      : CustomIconButton(IconButtonVariant::ghost, std::move(o), color) {}
};
// Takes no colour of its own, so its icon follows the style sheet.
class CustomIconButtonTonal : public CustomIconButton {
 public:
  explicit CustomIconButtonTonal(IconButtonOptions o) : CustomIconButton(IconButtonVariant::tonal, std::move(o)) {}
};

// Sets a widget's opacity for the enabled state, fading over the standard duration.
void applyEnabledOpacity(Gtk::Widget& widget, bool enabled);

}  // namespace kestrune
