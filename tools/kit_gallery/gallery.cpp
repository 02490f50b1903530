#include "tools/kit_gallery/gallery.h"

#include "app/core/views/custom_buttons.h"

namespace kestrune::gallery {

namespace {

Gtk::Box* section(Gtk::Box& page, const char* title) {
  auto* caption = Gtk::make_managed<Gtk::Label>(title);
  caption->set_halign(Gtk::ALIGN_START);
  caption->get_style_context()->add_class("text-labelMd");
  caption->get_style_context()->add_class("color-textSecondary");
  page.pack_start(*caption, Gtk::PACK_SHRINK);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  page.pack_start(*row, Gtk::PACK_SHRINK);
  return row;
}

template <typename T, typename... A>
T* named(const char* name, A&&... args) {
  auto* w = Gtk::make_managed<T>(std::forward<A>(args)...);
  w->set_name(name);
  return w;
}

void noop() {}

}  // namespace

Gtk::Widget* buildGalleryPage() {
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  page->set_border_width(16);

  auto* elevated = section(*page, "Elevated buttons");
  elevated->pack_start(*named<CustomElevatedButtonFilled>("gallery_filled", ElevatedButtonOptions{.label = "Filled", .leadingIcon = MaterialIcons::bolt, .onPressed = noop, .raised = true}), Gtk::PACK_SHRINK);
  elevated->pack_start(*named<CustomElevatedButtonTonal>("gallery_tonal", ElevatedButtonOptions{.label = "Tonal", .onPressed = noop, .raised = true}), Gtk::PACK_SHRINK);
  elevated->pack_start(*named<CustomElevatedButtonOutlined>("gallery_outlined", ElevatedButtonOptions{.label = "Outlined", .trailingIcon = MaterialIcons::chevronRight, .onPressed = noop}), Gtk::PACK_SHRINK);
  elevated->pack_start(*named<CustomElevatedButtonDestructive>("gallery_destructive", ElevatedButtonOptions{.label = "Destructive", .onPressed = noop}), Gtk::PACK_SHRINK);
  elevated->pack_start(*named<CustomElevatedButtonContrast>("gallery_contrast", ElevatedButtonOptions{.label = "Contrast", .onPressed = noop}), Gtk::PACK_SHRINK);
  elevated->pack_start(*named<CustomElevatedButtonFilled>("gallery_filled_highlighted", ElevatedButtonOptions{.label = "Highlighted", .onPressed = noop, .highlighted = true, .raised = true}), Gtk::PACK_SHRINK);
  elevated->pack_start(*named<CustomElevatedButtonFilled>("gallery_filled_disabled", ElevatedButtonOptions{.label = "Disabled", .raised = true}), Gtk::PACK_SHRINK);
  elevated->pack_start(*named<CustomElevatedButtonFilled>("gallery_filled_loading", ElevatedButtonOptions{.label = "Loading", .onPressed = noop, .isLoading = true, .raised = true}), Gtk::PACK_SHRINK);

  auto* text = section(*page, "Text and icon buttons");
  text->pack_start(*named<CustomTextButtonStandard>("gallery_text_standard", TextButtonOptions{.icon = MaterialIcons::add, .label = "Standard", .onPressed = noop}), Gtk::PACK_SHRINK);
  text->pack_start(*named<CustomTextButtonMuted>("gallery_text_muted", TextButtonOptions{.label = "Muted", .onPressed = noop}), Gtk::PACK_SHRINK);
  text->pack_start(*named<CustomTextButtonDestructive>("gallery_text_destructive", TextButtonOptions{.label = "Destructive", .onPressed = noop}), Gtk::PACK_SHRINK);
  text->pack_start(*named<CustomTextButtonStandard>("gallery_text_disabled", TextButtonOptions{.label = "Disabled"}), Gtk::PACK_SHRINK);
  text->pack_start(*named<CustomIconButtonGhost>("gallery_icon_ghost", IconButtonOptions{.icon = MaterialIcons::close, .onPressed = noop}), Gtk::PACK_SHRINK);
  text->pack_start(*named<CustomIconButtonTonal>("gallery_icon_tonal", IconButtonOptions{.icon = MaterialIcons::settings, .onPressed = noop, .raised = true}), Gtk::PACK_SHRINK);
  text->pack_start(*named<CustomIconButtonTonal>("gallery_icon_disabled", IconButtonOptions{.icon = MaterialIcons::tune}), Gtk::PACK_SHRINK);
  text->pack_start(*named<CustomIconButtonGhost>("gallery_icon_fa", IconButtonOptions{.icon = AppIcons::palette, .onPressed = noop}), Gtk::PACK_SHRINK);
  return page;
}

}  // namespace kestrune::gallery
