# Every outside library the project links, found once. Packages come from scripts/packages.txt.
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0 gio-unix-2.0 gmodule-2.0)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GTKMM REQUIRED IMPORTED_TARGET gtkmm-3.0 giomm-2.4)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
# WebP and GIF pictures are decoded by their own libraries, straight at the size they are kept at
# (the first frame of an animation, found through libwebp's demuxer), each frame's size checked
# before its pixels are read.
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(GIF REQUIRED IMPORTED_TARGET libgif)
# Large PNGs are decoded row by row straight to the size they are kept at.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
# JPEGs from outside are read with libjpeg(-turbo)'s own API: a cap on their scans, one output pass.
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
# The picture helper shuts itself in with a seccomp filter before it reads a picture.
pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xext xtst)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
# The second screen scales 32-bit window pictures with pixman's bilinear filter.
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)

# What the application library links besides core and engine.
set(KESTRUNE_APP_LIBS
  PkgConfig::GTKMM PkgConfig::GTK3 PkgConfig::GLIB PkgConfig::SOUP PkgConfig::SECRET PkgConfig::SQLITE
  PkgConfig::QRENCODE PkgConfig::RSVG PkgConfig::PIXBUF PkgConfig::WEBP PkgConfig::GIF PkgConfig::PNG PkgConfig::JPEG PkgConfig::FONTCONFIG PkgConfig::SODIUM PkgConfig::LIBARCHIVE
  Threads::Threads)
# What the host program links besides the engine.
set(KESTRUNE_HOST_LIBS
  PkgConfig::GTK3 PkgConfig::GLIB PkgConfig::PIXBUF PkgConfig::TURBOJPEG PkgConfig::X11LIBS PkgConfig::XXHASH
  PkgConfig::PIXMAN PkgConfig::APPINDICATOR PkgConfig::PULSE Threads::Threads)

if(KESTRUNE_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KESTRUNE_BENCH)
  find_package(benchmark QUIET)
endif()

# The hosted backend the program talks to: empty by default (then it runs without one). Only a
# public client key belongs here; KESTRUNE_BACKEND_URL / KESTRUNE_BACKEND_KEY in the environment
# override both at run time.
set(KESTRUNE_BACKEND_URL "" CACHE STRING "Address of the hosted backend (https)")
set(KESTRUNE_BACKEND_KEY "" CACHE STRING "Public client key of the hosted backend")
