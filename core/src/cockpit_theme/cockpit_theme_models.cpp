/*
 * Reads, writes and resolves cockpit themes. Manifests and backend rows come in through the
 * fromJson functions, where a FieldReader supplies defaults, bounds numbers and remembers values
 * of the wrong type; such a failure refuses the object, and a refused nested object refuses the
 * theme around it. toManifestJson is the way out. Colours stay text in the model and are parsed by
 * the colour getters at each use. resolveElementVisuals joins it all, laying one element's
 * override over the theme's own values.
 */
#include "core/src/cockpit_theme/cockpit_theme_models.h"

#include <charconv>

#include "core/src/layout/json_values.h"
#include "core/src/layout/layout_numbers.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;

// Has no general definition, so using an enum without a specialisation fails to compile. In each
// specialisation a name's position is the enumerator's value, so the names must follow the enum's
// declaration order. Manifests store these names: renaming one makes stored themes fall back to a
// default style.
template <typename E>
struct EnumInfo;

template <>
struct EnumInfo<CockpitBackgroundType> {
  static constexpr std::string_view type = "CockpitBackgroundType";
  static constexpr std::array<std::string_view, 3> names{"solid", "gradient", "image"};
};
template <>
struct EnumInfo<CockpitOverlayPattern> {
  static constexpr std::string_view type = "CockpitOverlayPattern";
  static constexpr std::array<std::string_view, 5> names{"none", "dotGrid", "carbonFiber", "scanlines",
                                                         "handheldShellBezel"};
};
template <>
struct EnumInfo<CockpitButtonShape> {
  static constexpr std::string_view type = "CockpitButtonShape";
  static constexpr std::array<std::string_view, 6> names{"circle", "squircle", "roundedRect", "pill",
                                                         "diamond", "octagon"};
};
template <>
struct EnumInfo<CockpitSurfaceStyle> {
  static constexpr std::string_view type = "CockpitSurfaceStyle";
  static constexpr std::array<std::string_view, 5> names{"glass", "flat", "outlined", "beveled", "neonGlow"};
};
template <>
struct EnumInfo<CockpitDpadStyle> {
  static constexpr std::string_view type = "CockpitDpadStyle";
  static constexpr std::array<std::string_view, 4> names{"classicCross", "splitDirectional", "circularDisc",
                                                         "roundedCross"};
};
template <>
struct EnumInfo<CockpitStickStyle> {
  static constexpr std::string_view type = "CockpitStickStyle";
  static constexpr std::array<std::string_view, 5> names{"telemetryRing", "concaveCap", "convexDome",
                                                         "arcadeBall", "minimalRing"};
};

// Uses the enumerator's value as the index, so v must be a declared enumerator. The returned view
// points at static text and stays valid.
template <typename E>
std::string_view enumName(E v) {
  return EnumInfo<E>::names[static_cast<std::size_t>(v)];
}

// Compares exactly, case included. An unknown name gives the fallback and is not an error, so a
// theme naming an unfamiliar style still loads.
template <typename E>
E enumFromName(std::string_view text, E fallback) {
  const auto& names = EnumInfo<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return fallback;
}

// Gives the name with its type in front, such as "CockpitDpadStyle.classicCross", where enumName
// gives "classicCross". The JSON written below uses the short form.
template <typename E>
std::string enumText(E v) {
  // Appended in place: gcc 12 misreads `std::string(...) + "..."` at -O2 as an out-of-bounds copy.
  std::string text(EnumInfo<E>::type);
  text += '.';
  text += enumName(v);
  return text;
}

// Reads typed fields of one JSON object. A value of the wrong JSON type marks the whole read as
// failed (the caller treats the value as unreadable); absent keys and null give the defaults.
class FieldReader {
 public:
  // Only a reference is kept, so the JSON object must outlive the reader.
  explicit FieldReader(const Json& object) : object_(object) {}
  // Once set, the flag is never cleared, so a caller can read all its fields in a row and test
  // once at the end.
  bool failed() const { return failed_; }
  // Lets a caller add a failure the reader cannot see itself, such as a nested object that was
  // refused.
  void fail() { failed_ = true; }

  // Hands out the value without judging its type, for callers that ignore a wrong type instead of
  // failing on it.
  const Json* raw(const char* key) const { return jsonv::member(object_, key); }

  std::optional<std::string> optText(const char* key) {
    const Json* v = raw(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return failWith<std::string>();
    return v->get<std::string>();
  }
  // Wrong types also end in the fallback here, but by then the flag is set and the caller discards
  // the result.
  std::string text(const char* key, std::string_view fallback) {
    return optText(key).value_or(std::string(fallback));
  }
  // A number outside lo to hi is bounded, not refused: a dimOpacity of 1.5, read with 0 to 0.9,
  // becomes 0.9. Without a fallback, the caller can tell an absent number from a given one.
  std::optional<double> optReal(const char* key, double lo, double hi) {
    const Json* v = raw(key);
    if (!v) return std::nullopt;
    if (!v->is_number()) return failWith<double>();
    return clampBounded(v->get<double>(), lo, hi);
  }
  // The fallback is returned as it is, without bounding, so pass one that already lies between lo
  // and hi.
  double real(const char* key, double fallback, double lo, double hi) {
    return optReal(key, lo, hi).value_or(fallback);
  }
  bool boolean(const char* key, bool fallback) {
    const Json* v = raw(key);
    if (!v) return fallback;
    if (!v->is_boolean()) {
      failed_ = true;
      return fallback;
    }
    return v->get<bool>();
  }
  template <typename E>
  E enumeration(const char* key, E fallback) {
    const Json* v = raw(key);
    if (!v) return fallback;
    if (!v->is_string()) {
      failed_ = true;
      return fallback;
    }
    // Only a non-text value fails the read; text that names no enumerator just gives the fallback.
    return enumFromName(v->get_ref<const std::string&>(), fallback);
  }

 private:
  // Sets the flag and yields an empty optional, so a reader method can fail in a single return.
  template <typename T>
  std::optional<T> failWith() {
    failed_ = true;
    return std::nullopt;
  }

  const Json& object_;
  bool failed_ = false;
};

// Leaves an unset key out and writes no null; the readers above treat the two alike.
void putOptional(Json& j, const char* key, const std::optional<std::string>& v) {
  if (v) j[key] = *v;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Plain overloads are needed because EnumInfo and its templates are local to this source, so other
// code cannot instantiate them. A new theme enum needs a specialisation as well as a pair of
// overloads here.
std::string_view themeEnumName(CockpitBackgroundType v) { return enumName(v); }
std::string_view themeEnumName(CockpitOverlayPattern v) { return enumName(v); }
std::string_view themeEnumName(CockpitButtonShape v) { return enumName(v); }
std::string_view themeEnumName(CockpitSurfaceStyle v) { return enumName(v); }
std::string_view themeEnumName(CockpitDpadStyle v) { return enumName(v); }
std::string_view themeEnumName(CockpitStickStyle v) { return enumName(v); }
std::string themeEnumText(CockpitBackgroundType v) { return enumText(v); }
std::string themeEnumText(CockpitOverlayPattern v) { return enumText(v); }
std::string themeEnumText(CockpitButtonShape v) { return enumText(v); }
std::string themeEnumText(CockpitSurfaceStyle v) { return enumText(v); }
std::string themeEnumText(CockpitDpadStyle v) { return enumText(v); }
std::string themeEnumText(CockpitStickStyle v) { return enumText(v); }

// Reads six digits as RRGGBB and eight as AARRGGBB, with or without a leading '#': "#E11D48" gives
// 0xFFE11D48 and "80E11D48" gives 0x80E11D48. Everything else, including the three-digit short
// form, gives the fallback, so a bad colour never stops a theme from being shown.
CockpitColor parseCockpitHexColor(const std::optional<std::string>& text, CockpitColor fallback) {
  if (!text) return fallback;
  std::string_view s = jsonv::trimBlank(*text);
  if (s.empty()) return fallback;
  if (s.front() == '#') s.remove_prefix(1);
  if (s.size() != 6 && s.size() != 8) return fallback;
  // Digits are checked one by one: strtoul-style parsing would take signs, blanks and "0x".
  for (char c : s) {
    if (!isHexDigit(c)) return fallback;
  }
  std::uint32_t value = 0;
  // The result needs no check: the text is six or eight verified hex digits, and eight of them
  // just fill 32 bits.
  std::from_chars(s.data(), s.data() + s.size(), value, 16);
  // Six digits leave the top byte, the alpha, at zero, which would make the colour fully
  // transparent.
  if (s.size() == 6) value |= 0xFF000000u;
  return CockpitColor{value};
}

// ---- shell screen frame -------------------------------------------------------------------

Json CockpitShellScreenFrame::toJson() const {
  Json j = Json::object();
  j["left"] = left;
  j["top"] = top;
  j["width"] = width;
  j["height"] = height;
  j["borderRadius"] = borderRadius;
  j["bezelColorHex"] = bezelColorHex;
  j["innerFillColorHex"] = innerFillColorHex;
  j["borderColorHex"] = borderColorHex;
  putOptional(j, "badgeLabel", badgeLabel);
  return j;
}

std::optional<CockpitShellScreenFrame> CockpitShellScreenFrame::fromJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  FieldReader r(object);
  CockpitShellScreenFrame f;
  // The fallbacks for place and size are the same fractions the built-in 3DS shell uses.
  f.left = r.real("left", 0.27, 0.05, 0.9);
  f.top = r.real("top", 0.14, 0.05, 0.9);
  f.width = r.real("width", 0.46, 0.1, 0.9);
  f.height = r.real("height", 0.72, 0.1, 0.9);
  f.borderRadius = r.real("borderRadius", 16, 0, 48);
  // Colour texts are checked for type only. A malformed one is stored as it stands, and
  // parseCockpitHexColor deals with it when the colour is used.
  f.bezelColorHex = r.text("bezelColorHex", "#111622");
  f.innerFillColorHex = r.text("innerFillColorHex", "#070A10");
  f.borderColorHex = r.text("borderColorHex", "#2A3448");
  f.badgeLabel = r.optText("badgeLabel");
  if (r.failed()) return std::nullopt;
  return f;
}

// Turns the fractions into pixels. The size is the far edge minus the near one, so both edges come
// straight from the fractions: left 0.27 and width 0.46 on a canvas 1000 wide give 270 and 730 -
// 270 = 460.
PixelRect CockpitShellScreenFrame::resolveRect(double canvasWidth, double canvasHeight) const {
  const double l = left * canvasWidth;
  const double t = top * canvasHeight;
  return {l, t, (left + width) * canvasWidth - l, (top + height) * canvasHeight - t};
}

// ---- background ---------------------------------------------------------------------------

Json CockpitCanvasBackgroundStyle::toJson() const {
  Json j = Json::object();
  j["type"] = enumName(type);
  j["primaryColorHex"] = primaryColorHex;
  j["secondaryColorHex"] = secondaryColorHex;
  j["accentGlowColorHex"] = accentGlowColorHex;
  // An empty URL counts as no image. The local image path is not written at all, matching
  // fromJson, which does not read one.
  if (imageUrl && !imageUrl->empty()) j["imageUrl"] = *imageUrl;
  j["dimOpacity"] = dimOpacity;
  j["blurSigma"] = blurSigma;
  j["overlayPattern"] = enumName(overlayPattern);
  if (shellScreenFrame) j["shellScreenFrame"] = shellScreenFrame->toJson();
  return j;
}

std::optional<CockpitCanvasBackgroundStyle> CockpitCanvasBackgroundStyle::fromJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  FieldReader r(object);
  CockpitCanvasBackgroundStyle b;
  b.type = r.enumeration("type", CockpitBackgroundType::gradient);
  b.primaryColorHex = r.text("primaryColorHex", "#090C12");
  b.secondaryColorHex = r.text("secondaryColorHex", "#111726");
  b.accentGlowColorHex = r.text("accentGlowColorHex", "#E11D48");
  b.imageUrl = r.optText("imageUrl");
  // "localImagePath" is deliberately not read: a path on this machine must never come from a
  // manifest that someone else wrote (publishing would upload whatever file it names).
  b.dimOpacity = r.real("dimOpacity", 0.25, 0, 0.9);
  b.blurSigma = r.real("blurSigma", 0, 0, 30);
  b.overlayPattern = r.enumeration("overlayPattern", CockpitOverlayPattern::dotGrid);
  // A frame of another type is ignored, leaving the background without one, but an object that
  // cannot be read refuses the whole background.
  if (const Json* frame = r.raw("shellScreenFrame"); frame && frame->is_object()) {
    b.shellScreenFrame = CockpitShellScreenFrame::fromJson(*frame);
    if (!b.shellScreenFrame) r.fail();
  }
  if (r.failed()) return std::nullopt;
  return b;
}

// Falls back on malformed text to the same colour fromJson assumes for a missing key; the
// secondary colour below works alike, so keep each pair in step.
CockpitColor CockpitCanvasBackgroundStyle::primaryColor() const {
  return parseCockpitHexColor(primaryColorHex, CockpitColor{0xFF090C12u});
}

CockpitColor CockpitCanvasBackgroundStyle::secondaryColor() const {
  return parseCockpitHexColor(secondaryColorHex, CockpitColor{0xFF111726u});
}

// Applies the fields that are set and keeps the rest. An unset image field means "keep", so an
// image cannot be returned to unset this way. Only the shell frame has a clear flag, and that flag
// wins when a new frame is given as well.
CockpitCanvasBackgroundStyle CockpitCanvasBackgroundStyle::copyWith(const BackgroundChanges& c) const {
  CockpitCanvasBackgroundStyle b = *this;
  if (c.type) b.type = *c.type;
  if (c.primaryColorHex) b.primaryColorHex = *c.primaryColorHex;
  if (c.imageUrl) b.imageUrl = c.imageUrl;
  if (c.localImagePath) b.localImagePath = c.localImagePath;
  if (c.clearShellScreenFrame) {
    b.shellScreenFrame.reset();
  } else if (c.shellScreenFrame) {
    b.shellScreenFrame = c.shellScreenFrame;
  }
  // Bounded again to the ranges of fromJson, because a style put together in code has not passed
  // through that reader.
  b.dimOpacity = clampBounded(b.dimOpacity, 0, 0.9);
  b.blurSigma = clampBounded(b.blurSigma, 0, 30);
  return b;
}

// ---- element override ---------------------------------------------------------------------

Json CockpitElementThemeStyle::toJson() const {
  // Writes only what is set, so that a missing key keeps meaning "use the theme's value". The
  // resolved image paths belong to this machine and are left out.
  Json j = Json::object();
  if (shape) j["shape"] = enumName(*shape);
  if (surfaceStyle) j["surfaceStyle"] = enumName(*surfaceStyle);
  if (borderRadius) j["borderRadius"] = *borderRadius;
  putOptional(j, "fillColorHex", fillColorHex);
  putOptional(j, "pressedFillColorHex", pressedFillColorHex);
  putOptional(j, "borderColorHex", borderColorHex);
  putOptional(j, "pressedBorderColorHex", pressedBorderColorHex);
  putOptional(j, "labelColorHex", labelColorHex);
  putOptional(j, "glowColorHex", glowColorHex);
  if (borderWidth) j["borderWidth"] = *borderWidth;
  if (opacity) j["opacity"] = *opacity;
  putOptional(j, "normalImageAsset", normalImageAsset);
  putOptional(j, "pressedImageAsset", pressedImageAsset);
  return j;
}

std::optional<CockpitElementThemeStyle> CockpitElementThemeStyle::fromJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  FieldReader r(object);
  CockpitElementThemeStyle s;
  // Shapes and surface styles are read only from texts; other types leave them unset.
  if (const Json* v = r.raw("shape"); v && v->is_string()) {
    // Unknown text sets the shape to circle and does not leave it unset, so it still replaces the
    // theme's own shape. The surface style below behaves the same with glass.
    s.shape = enumFromName(v->get_ref<const std::string&>(), CockpitButtonShape::circle);
  }
  if (const Json* v = r.raw("surfaceStyle"); v && v->is_string()) {
    s.surfaceStyle = enumFromName(v->get_ref<const std::string&>(), CockpitSurfaceStyle::glass);
  }
  // Read without a fallback on purpose: an absent value must stay unset so that
  // resolveElementVisuals can take the theme's.
  s.borderRadius = r.optReal("borderRadius", 0, 64);
  s.fillColorHex = r.optText("fillColorHex");
  s.pressedFillColorHex = r.optText("pressedFillColorHex");
  s.borderColorHex = r.optText("borderColorHex");
  s.pressedBorderColorHex = r.optText("pressedBorderColorHex");
  s.labelColorHex = r.optText("labelColorHex");
  s.glowColorHex = r.optText("glowColorHex");
  // A single element may go slightly further than the theme as a whole: a border up to 5 against
  // 4, and an opacity down to 0.15 against 0.2.
  s.borderWidth = r.optReal("borderWidth", 0.5, 5);
  s.opacity = r.optReal("opacity", 0.15, 1);
  s.normalImageAsset = r.optText("normalImageAsset");
  s.pressedImageAsset = r.optText("pressedImageAsset");
  // The resolved image paths are local and set only by extraction; see the background reader.
  if (r.failed()) return std::nullopt;
  return s;
}

// ---- theme --------------------------------------------------------------------------------

Json CockpitThemeModel::toManifestJson() const {
  // Writes the camelCase manifest form. Download and like counts and the paths on this machine are
  // left out, so they do not survive a trip through a manifest. The JSON type keeps insertion
  // order, which makes the order of these lines the order of the keys in the output.
  Json j = Json::object();
  j["format"] = "kttheme";
  j["version"] = version;
  j["id"] = id;
  j["slug"] = slug;
  j["title"] = title;
  j["authorName"] = authorName;
  j["category"] = category;
  putOptional(j, "description", description);
  putOptional(j, "previewImageUrl", previewImageUrl);
  putOptional(j, "packageDownloadUrl", packageDownloadUrl);
  j["background"] = background.toJson();
  j["surfaceStyle"] = enumName(surfaceStyle);
  j["faceButtonShape"] = enumName(faceButtonShape);
  j["faceButtonRadius"] = faceButtonRadius;
  j["dpadStyle"] = enumName(dpadStyle);
  j["dpadRadius"] = dpadRadius;
  j["stickStyle"] = enumName(stickStyle);
  j["shoulderRadius"] = shoulderRadius;
  j["systemButtonRadius"] = systemButtonRadius;
  j["touchpadRadius"] = touchpadRadius;
  j["buttonFillColorHex"] = buttonFillColorHex;
  j["buttonPressedFillColorHex"] = buttonPressedFillColorHex;
  j["buttonBorderColorHex"] = buttonBorderColorHex;
  j["primaryAccentColorHex"] = primaryAccentColorHex;
  j["labelColorHex"] = labelColorHex;
  j["borderWidth"] = borderWidth;
  j["buttonOpacity"] = buttonOpacity;
  j["useColorCodedFaceButtons"] = useColorCodedFaceButtons;
  j["northButtonColorHex"] = northButtonColorHex;
  j["southButtonColorHex"] = southButtonColorHex;
  j["eastButtonColorHex"] = eastButtonColorHex;
  j["westButtonColorHex"] = westButtonColorHex;
  if (!elementOverrides.empty()) {
    Json overrides = Json::object();
    // The overrides are a list in memory but an object here, so keep one entry for each element.
    // With two, the later one would be written, while overrideFor finds the first.
    for (const auto& [element, style] : elementOverrides) {
      overrides[std::string(cockpit_element::name(element))] = style.toJson();
    }
    j["elementOverrides"] = std::move(overrides);
  }
  if (embeddedLayout) j["embeddedLayout"] = embeddedLayout->toJson();
  j["tags"] = tags;
  j["isOfficial"] = isOfficial;
  j["isPublic"] = isPublic;
  return j;
}

std::optional<CockpitThemeModel> CockpitThemeModel::fromJson(const Json& json) {
  // Rows from the backend arrive parsed elsewhere; a theme nested deeper than any reader accepts
  // is refused here too, before anything copies or writes it.
  if (!json.is_object() || !jsonv::withinDepth(json)) return std::nullopt;
  // Two forms are accepted. A backend row has snake_case keys with the manifest nested under
  // theme_data; a bare manifest has no such object, and then m and json are the same object.
  const Json* themeData = jsonv::member(json, "theme_data");
  const Json& m = themeData && themeData->is_object() ? *themeData : json;
  // Two readers, because failures arise on both levels. The field helpers below report to `row`
  // even when the value came from the manifest, which is fine as both flags are tested at the end.
  FieldReader row(json);
  FieldReader man(m);
  CockpitThemeModel t;

  // Row key first, the manifest key only when the row key is absent.
  auto pick = [&](const char* rowKey, const char* manifestKey) -> const Json* {
    if (const Json* v = jsonv::member(json, rowKey)) return v;
    return jsonv::member(m, manifestKey);
  };
  auto anyText = [&](const char* rowKey, const char* manifestKey, std::string& field) {
    // Takes a value of any JSON type through its text form, so id, slug, title, author and
    // category cannot fail the read. An absent one keeps the model's default.
    if (const Json* v = pick(rowKey, manifestKey)) field = jsonv::textForm(*v);
  };
  auto optTextField = [&](const char* rowKey, const char* manifestKey, std::optional<std::string>& field) {
    if (const Json* v = pick(rowKey, manifestKey)) {
      if (!v->is_string()) return row.fail();
      field = v->get<std::string>();
    }
  };
  auto intField = [&](const char* rowKey, const char* manifestKey, std::int64_t& field) {
    if (const Json* v = pick(rowKey, manifestKey)) {
      if (!v->is_number()) return row.fail();
      // The fraction is dropped, so a version of 2.0 is accepted as 2.
      field = jsonv::truncatedInt(*v);
    }
  };
  auto boolField = [&](const char* rowKey, const char* manifestKey, bool& field) {
    if (const Json* v = pick(rowKey, manifestKey)) {
      if (!v->is_boolean()) return row.fail();
      field = v->get<bool>();
    }
  };

  anyText("id", "id", t.id);
  anyText("slug", "slug", t.slug);
  anyText("title", "title", t.title);
  anyText("author_name", "authorName", t.authorName);
  anyText("category", "category", t.category);
  optTextField("description", "description", t.description);
  intField("version", "version", t.version);
  optTextField("preview_image_url", "previewImageUrl", t.previewImageUrl);
  optTextField("package_url", "packageDownloadUrl", t.packageDownloadUrl);
  boolField("is_official", "isOfficial", t.isOfficial);
  boolField("is_public", "isPublic", t.isPublic);
  intField("downloads_count", "downloadsCount", t.downloadsCount);
  intField("likes_count", "likesCount", t.likesCount);

  // A missing or non-object background keeps the model's default, while an object that cannot be
  // read refuses the theme.
  if (const Json* bg = man.raw("background"); bg && bg->is_object()) {
    auto background = CockpitCanvasBackgroundStyle::fromJson(*bg);
    if (!background) return std::nullopt;
    t.background = std::move(*background);
  }
  // From here the style fields come from the manifest alone, without row keys. The fallbacks
  // repeat the values of the built-in default_telemetry theme, so a manifest that leaves styles
  // out looks like that theme; change both together.
  t.surfaceStyle = man.enumeration("surfaceStyle", CockpitSurfaceStyle::glass);
  t.faceButtonShape = man.enumeration("faceButtonShape", CockpitButtonShape::circle);
  t.faceButtonRadius = man.real("faceButtonRadius", 999, 0, 999);
  t.dpadStyle = man.enumeration("dpadStyle", CockpitDpadStyle::classicCross);
  t.dpadRadius = man.real("dpadRadius", 10, 0, 48);
  t.stickStyle = man.enumeration("stickStyle", CockpitStickStyle::telemetryRing);
  t.shoulderRadius = man.real("shoulderRadius", 12, 0, 48);
  // 999 is the "fully rounded" value, as for the face buttons; bounding it to 48 would change a
  // theme (the official Wii one among them) each time it is stored, pushed or exported.
  t.systemButtonRadius = man.real("systemButtonRadius", 10, 0, 999);
  t.touchpadRadius = man.real("touchpadRadius", 18, 0, 48);
  t.buttonFillColorHex = man.text("buttonFillColorHex", "#141923");
  t.buttonPressedFillColorHex = man.text("buttonPressedFillColorHex", "#232C3D");
  t.buttonBorderColorHex = man.text("buttonBorderColorHex", "#2E3A4E");
  t.primaryAccentColorHex = man.text("primaryAccentColorHex", "#E11D48");
  t.labelColorHex = man.text("labelColorHex", "#F1F5F9");
  t.borderWidth = man.real("borderWidth", 1.4, 0.5, 4);
  t.buttonOpacity = man.real("buttonOpacity", 0.92, 0.2, 1);
  t.useColorCodedFaceButtons = man.boolean("useColorCodedFaceButtons", true);
  t.northButtonColorHex = man.text("northButtonColorHex", "#F59E0B");
  t.southButtonColorHex = man.text("southButtonColorHex", "#10B981");
  t.eastButtonColorHex = man.text("eastButtonColorHex", "#EF4444");
  t.westButtonColorHex = man.text("westButtonColorHex", "#3B82F6");

  if (const Json* overrides = man.raw("elementOverrides"); overrides && overrides->is_object()) {
    for (const auto& [key, value] : overrides->items()) {
      // Unfamiliar element names and non-object entries are skipped. A known element whose style
      // cannot be read refuses the theme.
      auto element = cockpit_element::fromName(key);
      if (!element || !value.is_object()) continue;
      auto style = CockpitElementThemeStyle::fromJson(value);
      if (!style) return std::nullopt;
      t.elementOverrides.emplace_back(*element, std::move(*style));
    }
  }

  // Here the manifest key comes first and the row key second, the reverse of the fields above. The
  // row is tried only when the manifest has no value, not when that value is of the wrong type; a
  // layout that is not an object is then ignored.
  const Json* layout = jsonv::member(m, "embeddedLayout");
  if (!layout) layout = jsonv::member(json, "embedded_layout");
  if (layout && layout->is_object()) {
    t.embeddedLayout = CockpitLayoutConfig::fromJson(*layout);
    if (!t.embeddedLayout) return std::nullopt;
  }

  // Tags follow the usual order again, row before manifest. Each entry is taken in its text form,
  // so a tag that is not text does not fail the read.
  const Json* tags = jsonv::member(json, "tags");
  if (!tags) tags = jsonv::member(m, "tags");
  if (tags && tags->is_array()) {
    for (const auto& tag : *tags) t.tags.push_back(jsonv::textForm(tag));
  }

  // Failures are only known here, so the lines above may store into t but must not act on what
  // they read.
  if (row.failed() || man.failed()) return std::nullopt;
  return t;
}

// A set field replaces the value and an unset one keeps it, which means optional fields such as
// description can be changed but not cleared. Numbers are taken as given, without the bounds
// fromJson applies, so the caller must supply values within them.
CockpitThemeModel CockpitThemeModel::copyWith(const ThemeChanges& c) const {
  CockpitThemeModel t = *this;
  if (c.background) t.background = *c.background;
  if (c.description) t.description = c.description;
  if (c.downloadsCount) t.downloadsCount = *c.downloadsCount;
  if (c.dpadRadius) t.dpadRadius = *c.dpadRadius;
  if (c.dpadStyle) t.dpadStyle = *c.dpadStyle;
  if (c.elementOverrides) t.elementOverrides = *c.elementOverrides;
  if (c.embeddedLayout) t.embeddedLayout = c.embeddedLayout;
  if (c.faceButtonRadius) t.faceButtonRadius = *c.faceButtonRadius;
  if (c.faceButtonShape) t.faceButtonShape = *c.faceButtonShape;
  if (c.isOfficial) t.isOfficial = *c.isOfficial;
  if (c.isPublic) t.isPublic = *c.isPublic;
  if (c.likesCount) t.likesCount = *c.likesCount;
  if (c.localExtractedDir) t.localExtractedDir = c.localExtractedDir;
  if (c.localPreviewImagePath) t.localPreviewImagePath = c.localPreviewImagePath;
  if (c.packageDownloadUrl) t.packageDownloadUrl = c.packageDownloadUrl;
  if (c.previewImageUrl) t.previewImageUrl = c.previewImageUrl;
  if (c.primaryAccentColorHex) t.primaryAccentColorHex = *c.primaryAccentColorHex;
  if (c.shoulderRadius) t.shoulderRadius = *c.shoulderRadius;
  if (c.slug) t.slug = *c.slug;
  if (c.stickStyle) t.stickStyle = *c.stickStyle;
  if (c.surfaceStyle) t.surfaceStyle = *c.surfaceStyle;
  if (c.title) t.title = *c.title;
  if (c.touchpadRadius) t.touchpadRadius = *c.touchpadRadius;
  return t;
}

std::string CockpitThemeModel::localizedTitle() const { return AppStrings::cockpitThemeTitle(slug, title); }

// This getter and those below parse the stored text at each call. Their fallbacks are the defaults
// of fromJson with an alpha of FF in front, so "#141923" there is 0xFF141923 here; a change to one
// needs the other.
CockpitColor CockpitThemeModel::buttonFillColor() const {
  return parseCockpitHexColor(buttonFillColorHex, CockpitColor{0xFF141923u});
}
CockpitColor CockpitThemeModel::buttonPressedFillColor() const {
  return parseCockpitHexColor(buttonPressedFillColorHex, CockpitColor{0xFF232C3Du});
}
CockpitColor CockpitThemeModel::buttonBorderColor() const {
  return parseCockpitHexColor(buttonBorderColorHex, CockpitColor{0xFF2E3A4Eu});
}
CockpitColor CockpitThemeModel::primaryAccentColor() const {
  return parseCockpitHexColor(primaryAccentColorHex, CockpitColor{0xFFE11D48u});
}
CockpitColor CockpitThemeModel::labelColor() const {
  return parseCockpitHexColor(labelColorHex, CockpitColor{0xFFF1F5F9u});
}
CockpitColor CockpitThemeModel::northButtonColor() const {
  return parseCockpitHexColor(northButtonColorHex, CockpitColor{0xFFF59E0Bu});
}
CockpitColor CockpitThemeModel::southButtonColor() const {
  return parseCockpitHexColor(southButtonColorHex, CockpitColor{0xFF10B981u});
}
CockpitColor CockpitThemeModel::eastButtonColor() const {
  return parseCockpitHexColor(eastButtonColorHex, CockpitColor{0xFFEF4444u});
}
CockpitColor CockpitThemeModel::westButtonColor() const {
  return parseCockpitHexColor(westButtonColorHex, CockpitColor{0xFF3B82F6u});
}

// The pointer leads into elementOverrides, so it is valid only while this theme lives and the list
// is unchanged. Null means the element has no override.
const CockpitElementThemeStyle* CockpitThemeModel::overrideFor(CockpitElementId element) const {
  for (const auto& [key, style] : elementOverrides) {
    if (key == element) return &style;
  }
  return nullptr;
}

// Works in two layers: the element's kind first picks a base radius and shape from the theme, then
// each field set in the element's override replaces its base value. Fields are decided one by one,
// so an override with only a fill colour keeps the theme's border, label and radius.
ResolvedCockpitElementVisuals CockpitThemeModel::resolveElementVisuals(CockpitElementId element) const {
  using K = CockpitElementSpecKind;
  const K kind = cockpit_element::spec(element).kind;
  // Only the face buttons and the sticks change the shape below; the other kinds stay a rounded
  // rectangle and differ just in radius.
  double baseRadius = systemButtonRadius;
  CockpitButtonShape baseShape = CockpitButtonShape::roundedRect;
  // There is no default branch, so a compiler that warns about unhandled enumerators will point
  // here when a kind is added.
  switch (kind) {
    case K::faceButtonCluster:
      // A circle is fully rounded whatever the theme's radius says: with a faceButtonRadius of 18
      // it still gets 999, while a squircle gets 18.
      baseRadius = faceButtonShape == CockpitButtonShape::circle ? 999 : faceButtonRadius;
      baseShape = faceButtonShape;
      break;
    case K::dpad: baseRadius = dpadRadius; break;
    case K::thumbstick:
      baseRadius = 999;
      baseShape = CockpitButtonShape::circle;
      break;
    case K::shoulderButton: baseRadius = shoulderRadius; break;
    case K::touchpadSurface: baseRadius = touchpadRadius; break;
    case K::hudMenu:
    case K::touchpadClick:
    case K::stickClick:
    case K::systemButton: baseRadius = systemButtonRadius; break;
  }
  // An empty style stands in when there is no override, so the lines below need no separate case.
  // It is static because `o` refers to it, and const because all calls share it.
  static const CockpitElementThemeStyle kNoOverride;
  const CockpitElementThemeStyle* found = overrideFor(element);
  const CockpitElementThemeStyle& o = found ? *found : kNoOverride;
  // Filled by position, so the order must match the struct's fields. Override colours are parsed
  // with the theme's colour as fallback, so an unset or malformed text both give the theme's:
  // "#12" over a fill of "#141923" yields 0xFF141923. Pressed border and glow fall back to the
  // primary accent, as the theme has no such fields. For images, a resolved local path wins over
  // the asset name from the manifest.
  ResolvedCockpitElementVisuals v{
      o.shape.value_or(baseShape),
      o.surfaceStyle.value_or(surfaceStyle),
      o.borderRadius.value_or(baseRadius),
      parseCockpitHexColor(o.fillColorHex, buttonFillColor()),
      parseCockpitHexColor(o.pressedFillColorHex, buttonPressedFillColor()),
      parseCockpitHexColor(o.borderColorHex, buttonBorderColor()),
      parseCockpitHexColor(o.pressedBorderColorHex, primaryAccentColor()),
      parseCockpitHexColor(o.labelColorHex, labelColor()),
      parseCockpitHexColor(o.glowColorHex, primaryAccentColor()),
      o.borderWidth.value_or(borderWidth),
      o.opacity.value_or(buttonOpacity),
      o.resolvedNormalImagePath ? o.resolvedNormalImagePath : o.normalImageAsset,
      o.resolvedPressedImagePath ? o.resolvedPressedImagePath : o.pressedImageAsset,
  };
  return v;
}

}  // namespace kestrune
