#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/theme/app_colors.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {

struct BorderSpec {
  Argb color;
  double width = 1.0;
  friend bool operator==(const BorderSpec&, const BorderSpec&) = default;
};

enum class ElevatedVariant { filled, tonal, outlined, destructive, contrast };
enum class TextButtonVariant { standard, muted, destructive };
enum class IconButtonVariant { ghost, tonal };

struct ButtonColors {
  std::optional<Argb> fill;  // none = transparent
  Argb foreground;
  std::optional<BorderSpec> border;
  BorderSpec highlightedBorder;
  std::optional<Argb> depth;  // only a variant with a depth colour ever shows the raised edge
};

struct FilledOverrides {
  std::optional<Argb> background = {};
  std::optional<Argb> foreground = {};
};

ButtonColors elevatedButtonColors(ElevatedVariant v, const AppColors& c,
                                  const FilledOverrides& overrides = {});
Argb textButtonColor(TextButtonVariant v, const AppColors& c);
ButtonColors iconButtonColors(IconButtonVariant v, const AppColors& c,
                              std::optional<Argb> ghostColor = std::nullopt);

// Geometry of the hover wrapper for one state (pure, so both drawing and tests use it).
struct HoverVisual {
  double shift = 0;       // + is down
  double edgeOffset = 0;  // height of the depth edge below the content
  double scale = 1.0;
};
struct HoverInputs {
  bool enabled = true;
  bool reducedMotion = false;
  bool raised = false;
  double pressDepth = 1.5;
  double hoverScale = 1.0;
  double pressScale = 1.0;
};
HoverVisual hoverVisual(const HoverInputs& in, bool hovered, bool pressed);
// The depth edge colour when the wrapper is given none.
Argb defaultDepthColor(const AppColors& c);

// Colours of a navigation entry (rail item or sidebar item).
struct EntryColors {
  std::optional<Argb> fill;
  Argb foreground;
};
EntryColors navigationEntryColors(const AppColors& c, bool selected, bool hovered);

// The slot card's derived values.
struct SlotCardInputs {
  bool isActive = false;
  bool isHighlighted = false;
  bool isSelected = false;
  std::optional<std::string> bannerUrl = {};
  std::optional<std::string> avatar = {};
  std::optional<std::string> meta = {};
  std::optional<std::string> actionLabel = {};
  bool hasTrailingIcon = false;
  Argb accentColor = {};
};
enum class SlotAvatarKind { image, preset, person, badgeText };
// The black gradient over a banner, as opacities at the left and the right edge.
struct BannerShade {
  double left = 0.74;
  double right = 0.50;
  friend bool operator==(const BannerShade&, const BannerShade&) = default;
};
// The contrast every text drawn on a banner keeps against the darkened picture.
inline constexpr double kBannerTextContrast = 4.5;
enum class SlotTrailing { none, actionPill, icon };
struct SlotCardModel {
  bool hasBanner = false;
  // At least the design's 74 % to 50 %, darker where needed so that the texts on the banner keep
  // kBannerTextContrast over any picture (even a white one) and over the fill shown until it loads.
  BannerShade bannerShade;
  std::string avatarText;
  SlotAvatarKind avatarKind = SlotAvatarKind::badgeText;
  IconGlyph avatarGlyph = MaterialIcons::person;
  Argb fill;
  BorderSpec outerBorder;
  Argb avatarFill;
  BorderSpec avatarBorder;
  Argb badgeTextColor;  // the "P1" pill's text on the player's colour
  Argb titleColor;
  int titleWeight = 500;
  Argb subtitleColor;
  bool showMeta = false;
  Argb metaColor;
  SlotTrailing trailing = SlotTrailing::none;
  Argb trailingIconColor;
};
SlotCardModel slotCardModel(const SlotCardInputs& in, const AppColors& c);
IconGlyph presetAvatarGlyph(std::string_view avatarText);

// Width of a quick-action tile; infinity means "fill the parent".
double quickActionTileWidth(std::optional<double> width, bool isWide, double base148w,
                            double gap10w);

// Whether a slider tick at fraction t (0..1 of the track) is the highlighted one.
bool isHighlightedTick(double tickFraction, double highlightPosition);
// Fraction of a tick along a track; 0 when the track has no width.
double tickFraction(double tickX, double trackLeft, double trackWidth, bool rightToLeft);

// The trimmed address when it is a web address ("http://" or "https://", exact case); else none.
std::optional<std::string> webImageAddress(const std::optional<std::string>& address);

// What a text field asks of the input method, derived from its options.
enum class InputKind { text, multiline, number, phone, datetime, emailAddress, url, visiblePassword, name, address };
struct TextFieldBehaviour {
  InputKind inputKind = InputKind::text;
  bool hidden = false;  // text shown as bullets
  bool autocorrect = true;
  bool suggestions = true;
  bool smartDashes = true;
  bool smartQuotes = true;
  std::vector<std::string> autofillHints;
};
TextFieldBehaviour textFieldBehaviour(bool obscureText, std::optional<InputKind> keyboardType, bool obscureToggle,
                                      bool enabled, const std::vector<std::string>& autofillHints);

}  // namespace kestrune
