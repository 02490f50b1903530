/*
 * Builds the list of windows that can be offered for sharing, with the whole desktop first.
 * Candidate ids come from the window manager's two client lists and then from a shallow walk of
 * the window tree, with one shared set dropping duplicates while keeping the order of discovery.
 * DescribeWindow then filters each candidate by visibility, size and ownership, and gathers its
 * texts, filling empty ones from the others. The X connection lives for a single call, so nothing
 * is cached between lists.
 */
#include "linux/runner/linux_bridge/x11_window_list.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "linux/runner/linux_bridge/x11_display.h"

namespace kestrune_bridge {
namespace {

// Counted in 32-bit units, one window id each, so ids after the first 1024 are not read from a
// property.
constexpr long kClientListItems = 1024;
constexpr long kTitleUnits = 1024;  // 32-bit units, 4096 bytes
// The root is depth 0, so the walk collects three levels: its children, their children and one
// level more.
constexpr int kMaxTreeDepth = 2;

constexpr std::array<std::string_view, 14> kEmulatorKeywords = {
    "azahar", "lime3ds", "citra",   "melonds", "desmume", "cemu",   "dolphin",
    "ryujinx", "yuzu",   "retroarch", "ppsspp", "rpcs3",  "pcsx2", "duckstation"};

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p != nullptr) XFree(p);
  }
};
using XData = std::unique_ptr<unsigned char, XFreeDeleter>;

void CollectX11WindowsFromProperty(Display* display, Window window, const char* property_name,
                                   std::vector<Window>& candidates, std::set<Window>& seen) {
  const Atom property = XInternAtom(display, property_name, False);
  if (property == None) return;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, kClientListItems, False, XA_WINDOW,
                                        &type, &format, &items, &bytes_after, &raw);
  // Takes ownership before the checks, since Xlib can hand out a buffer even when the type is
  // wrong or there are no items.
  XData data(raw);
  if (status != Success || !data || items == 0 || type != XA_WINDOW || format != 32) return;
  // Xlib hands 32-bit items out as longs.
  const auto* ids = reinterpret_cast<const unsigned long*>(data.get());
  for (unsigned long i = 0; i < items; ++i) {
    // insert reports whether the id is new, so the first source to name a window fixes its place
    // in the list.
    if (seen.insert(ids[i]).second) candidates.push_back(ids[i]);
  }
}

void CollectX11WindowsFromTree(Display* display, Window window, int depth, std::vector<Window>& candidates,
                               std::set<Window>& seen) {
  if (depth > kMaxTreeDepth) return;
  Window root_return = None;
  Window parent_return = None;
  Window* raw_children = nullptr;
  unsigned int count = 0;
  const Status ok = XQueryTree(display, window, &root_return, &parent_return, &raw_children, &count);
  std::unique_ptr<Window, XFreeDeleter> children(raw_children);
  if (ok == 0 || !children || count == 0) return;
  for (unsigned int i = 0; i < count; ++i) {
    const Window child = children.get()[i];
    if (seen.insert(child).second) candidates.push_back(child);
    // Descends even into a child already seen, because its own children may still be new.
    CollectX11WindowsFromTree(display, child, depth + 1, candidates, seen);
  }
}

// Bytes from a STRING property are Latin-1 by the rules, yet many programs store UTF-8 there.
std::string DecodeLatin1OrUtf8(std::string_view bytes) {
  // Cuts at the first NUL; without one, find gives npos and substr keeps everything.
  bytes = bytes.substr(0, bytes.find('\0'));
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::string(bytes);
  std::string out;
  for (unsigned char c : bytes) {
    char buf[6];
    // Each Latin-1 byte equals its Unicode code point: a lone 0xE9 fails the UTF-8 check and
    // becomes the two bytes C3 A9. GLib asks for a buffer of 6 bytes.
    const gint n = g_unichar_to_utf8(c, buf);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string ReadNetWmName(Display* display, Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* raw = nullptr;
  // Asking for UTF8_STRING means a property of another type returns no items. A title over 4096
  // bytes is cut there, possibly inside a character.
  const int status = XGetWindowProperty(display, window, net_wm_name, 0, kTitleUnits, False, utf8_string, &type,
                                        &format, &items, &bytes_after, &raw);
  XData data(raw);
  if (status != Success || !data || items == 0 || type != utf8_string || format != 8) return {};
  const std::string_view text(reinterpret_cast<const char*>(data.get()), items);
  return std::string(text.substr(0, text.find('\0')));
}

// The older title property, used when _NET_WM_NAME gives nothing. Its encoding is whatever the
// client declared, so each kind is decoded its own way.
std::string ReadWmName(Display* display, Window window) {
  XTextProperty prop{};
  if (XGetWMName(display, window, &prop) == 0 || prop.value == nullptr) return {};
  XData value(prop.value);
  const std::string_view bytes(reinterpret_cast<const char*>(prop.value), prop.nitems);
  if (prop.encoding == XA_STRING || prop.format != 8) return DecodeLatin1OrUtf8(bytes);
  if (prop.encoding == XInternAtom(display, "UTF8_STRING", False)) {
    return std::string(bytes.substr(0, bytes.find('\0')));
  }
  // Compound text and other encodings: let Xlib convert.
  char** list = nullptr;
  int count = 0;
  std::string out;
  // A positive result counts characters that could not be converted, so >= Success accepts a
  // partly converted title and rejects only the negative error codes. Only the first string of the
  // list is used.
  if (Xutf8TextPropertyToTextList(display, &prop, &list, &count) >= Success && list != nullptr) {
    if (count > 0 && list[0] != nullptr) out = list[0];
    XFreeStringList(list);
  }
  return out;
}

std::optional<long> ReadCardinal(Display* display, Window window, const char* property_name) {
  // True asks only for an existing atom: if nobody has created the name, no window can carry the
  // property.
  const Atom property = XInternAtom(display, property_name, True);
  if (property == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                                        &items, &bytes_after, &raw);
  XData data(raw);
  if (status != Success || !data || items == 0 || type != XA_CARDINAL || format != 32) return std::nullopt;
  return *reinterpret_cast<const long*>(data.get());
}

bool IsOwnWindow(Display* display, Window window, const OwnWindows& own) {
  if (std::find(own.window_ids.begin(), own.window_ids.end(), window) != own.window_ids.end()) return true;
  // Without process ids to compare, the property read and its round trips are skipped. A window
  // that does not state its process id counts as foreign unless its window id is listed.
  if (own.process_ids.empty()) return false;
  const std::optional<long> pid = ReadCardinal(display, window, "_NET_WM_PID");
  return pid && std::find(own.process_ids.begin(), own.process_ids.end(), static_cast<pid_t>(*pid)) !=
                    own.process_ids.end();
}

std::string LowerAscii(std::string text) {
  // Changes only A to Z, so the bytes of multi-byte UTF-8 characters stay intact.
  for (char& c : text) c = g_ascii_tolower(c);
  return text;
}

std::optional<CapturableX11Window> DescribeWindow(Display* display, Window window, const OwnWindows& own) {
  XWindowAttributes attributes{};
  // Zero means no attributes came back, for instance because the window closed after it was
  // collected.
  if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  // Input-only windows have no picture to share.
  if (attributes.c_class == InputOnly || attributes.map_state != IsViewable ||
      attributes.width < kMinListedWindowWidth ||
      attributes.height < kMinListedWindowHeight) {
    return std::nullopt;
  }
  if (IsOwnWindow(display, window, own)) return std::nullopt;

  std::string title = ReadNetWmName(display, window);
  if (title.empty()) title = ReadWmName(display, window);
  std::string owner;
  std::string id_text;
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) != 0) {
    if (hint.res_class != nullptr) owner = DecodeLatin1OrUtf8(hint.res_class);
    if (hint.res_name != nullptr) id_text = DecodeLatin1OrUtf8(hint.res_name);
    // XGetClassHint allocates the two strings separately, so each is freed on its own once copied.
    if (hint.res_class != nullptr) XFree(hint.res_class);
    if (hint.res_name != nullptr) XFree(hint.res_name);
  }
  title = MakeValidUtf8(title, kMaxWindowTextBytes);
  owner = MakeValidUtf8(owner, kMaxWindowTextBytes);
  id_text = MakeValidUtf8(id_text, kMaxWindowTextBytes);

  // Runs after the texts are cleaned, since that can change them. A window with only the class
  // "Foo" gets "Foo" as title and owner, and as id too if res_name is empty; one with neither
  // title nor class is dropped, even if it has a res_name.
  if (title.empty() && owner.empty()) return std::nullopt;
  if (title.empty()) title = owner;
  if (owner.empty()) owner = title;
  if (id_text.empty()) id_text = owner;

  CapturableX11Window entry;
  entry.window_id = window;
  // Must come before the strings are moved out below. The spaces keep a keyword from matching
  // across two fields, such as a title ending in "cit" beside an owner starting with "ra".
  entry.is_emulator_candidate = IsEmulatorMatchText(LowerAscii(title + " " + owner + " " + id_text));
  entry.window_title = std::move(title);
  entry.owner_app_name = std::move(owner);
  entry.bundle_or_exe_id = std::move(id_text);
  entry.width = attributes.width;
  entry.height = attributes.height;
  entry.is_on_screen = true;
  return entry;
}

}  // namespace

// The text must already be lower case, as the keywords are. A keyword matches anywhere inside it,
// so "citra-qt" counts through "citra".
bool IsEmulatorMatchText(const std::string& lower_match_text) {
  return std::any_of(kEmulatorKeywords.begin(), kEmulatorKeywords.end(), [&](std::string_view keyword) {
    return lower_match_text.find(keyword) != std::string::npos;
  });
}

std::vector<CapturableX11Window> ListCapturableX11Windows(const OwnWindows& own, const std::string& display_name) {
  std::vector<CapturableX11Window> list;
  X11Display x11(display_name);
  // Without a display the list is empty, lacking even the desktop entry.
  if (!x11.valid()) return list;
  Display* display = x11.get();
  const Window root = x11.root();

  CapturableX11Window desktop;
  desktop.window_id = root;
  desktop.window_title = kDesktopEntryTitle;
  desktop.owner_app_name = kDesktopEntryOwner;
  desktop.bundle_or_exe_id = kDesktopEntryId;
  // The desktop entry skips DescribeWindow and its size limits, so the size is kept at 1 or more
  // here.
  desktop.width = std::max(1, x11.screen_width());
  desktop.height = std::max(1, x11.screen_height());
  desktop.is_on_screen = true;
  list.push_back(std::move(desktop));

  std::vector<Window> candidates;
  // Starting with the root in the set keeps the desktop from being listed a second time as a
  // window.
  std::set<Window> seen{root};
  CollectX11WindowsFromProperty(display, root, "_NET_CLIENT_LIST", candidates, seen);
  CollectX11WindowsFromProperty(display, root, "_NET_CLIENT_LIST_STACKING", candidates, seen);
  // The tree comes last, adding windows the two properties lack, such as when no window manager
  // sets them. Frames and inner windows turn up here too, and DescribeWindow decides which of them
  // stay.
  CollectX11WindowsFromTree(display, root, 0, candidates, seen);

  for (Window window : candidates) {
    if (auto entry = DescribeWindow(display, window, own)) list.push_back(std::move(*entry));
  }
  return list;
}

}  // namespace kestrune_bridge
