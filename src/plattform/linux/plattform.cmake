# Libraries of the Linux platform: X11 with RandR (monitors), MIT-SHM (capture), XTest (input) and
# libyuv (scaling); libyuv ships no pkg-config file. GTK 3 and WebKitGTK for the window, GIO for D-Bus
# and the screen-saver extension for the desktop shell.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TANDRIL_X11 REQUIRED IMPORTED_TARGET x11 xext xrandr xtst)
find_path(TANDRIL_YUV_KOPF libyuv/scale_argb.h REQUIRED)
find_library(TANDRIL_YUV NAMES yuv REQUIRED)
target_include_directories(tandril_plattform PRIVATE ${TANDRIL_YUV_KOPF})
target_link_libraries(tandril_plattform PRIVATE PkgConfig::TANDRIL_X11 ${TANDRIL_YUV})
pkg_check_modules(TANDRIL_SCHALE REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 gio-2.0 xscrnsaver)
target_link_libraries(tandril_plattform PRIVATE PkgConfig::TANDRIL_SCHALE)
# The Wayland desktop: the shared screen arrives over PipeWire; the compositor's outputs are asked over a
# Wayland connection of the program's own.
pkg_check_modules(TANDRIL_PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3 wayland-client)
target_link_libraries(tandril_plattform PRIVATE PkgConfig::TANDRIL_PIPEWIRE)
# The program's icon for its window (cmake/Symbol.cmake draws it at build time).
include(Symbol)
target_sources(tandril_plattform PRIVATE ${TANDRIL_SYMBOL_QUELLE})
