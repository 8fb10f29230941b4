# Every third-party library comes from Debian's -dev packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The modules are kept in QL_PKG_MODULES for the installed pkg-config file.
macro(ql_pkg name)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${ARGN})
  list(APPEND QL_PKG_MODULES ${ARGN})
endmacro()

ql_pkg(FFMPEG libavcodec libavformat libavutil libswscale libswresample)
ql_pkg(OPENH264 openh264)
ql_pkg(VPX vpx)
ql_pkg(WEBP libwebp libwebpdemux)
ql_pkg(PGF libpgf)
ql_pkg(SPEEX speex speexdsp)
ql_pkg(OPUS opus)
ql_pkg(SQLITE sqlite3)
ql_pkg(OPENSSL openssl)
# Web access through proxies (CONNECT, SOCKS, bypass lists); the OpenSSL flavour.
ql_pkg(CURL libcurl)
# Proxy auto-configuration (WPAD, proxy scripts) runs libproxy's front end at run time.
find_program(QL_LIBPROXY_TOOL proxy)
if(NOT QL_LIBPROXY_TOOL)
  message(WARNING "libproxy's \"proxy\" (libproxy-tools) not found: proxy scripts and WPAD will give no proxy")
endif()
ql_pkg(ZLIB zlib)
ql_pkg(SYSTEMD libsystemd)
ql_pkg(PNG libpng)
ql_pkg(TURBOJPEG libturbojpeg)
ql_pkg(FREETYPE freetype2 fontconfig)
ql_pkg(WEBRTC_APM webrtc-audio-processing)
ql_pkg(V4L2 libv4l2)
pkg_check_modules(XRANDR IMPORTED_TARGET x11 xrandr)
# The screen read through shared memory (MIT-SHM); without it the pixels come through the socket.
pkg_check_modules(XEXT IMPORTED_TARGET xext)
# The presenter's cursor image, changed areas and windows left out of the picture; each
# optional: without one that part of capture reports itself unavailable.
pkg_check_modules(XFIXES IMPORTED_TARGET xfixes)
pkg_check_modules(XDAMAGE IMPORTED_TARGET xdamage)
pkg_check_modules(XCOMPOSITE IMPORTED_TARGET xcomposite)
# Windows of another depth than the screen's (ARGB windows) composed into that picture.
pkg_check_modules(XRENDER IMPORTED_TARGET xrender)
# A controlling viewer's keys and clicks (XTest) and the clipboard's owner notices (XFixes).
ql_pkg(XINPUT x11 xtst xfixes)

# libyuv and giflib ship no pkg-config file on Debian 12.
find_library(YUV_LIBRARY yuv REQUIRED)
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
add_library(ql::yuv UNKNOWN IMPORTED)
set_target_properties(ql::yuv PROPERTIES IMPORTED_LOCATION ${YUV_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${YUV_INCLUDE_DIR})
find_library(GIF_LIBRARY gif REQUIRED)
find_path(GIF_INCLUDE_DIR gif_lib.h REQUIRED)
add_library(ql::gif UNKNOWN IMPORTED)
set_target_properties(ql::gif PROPERTIES IMPORTED_LOCATION ${GIF_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${GIF_INCLUDE_DIR})

# libcups ships no pkg-config file on Debian 12: printers, jobs and PWG raster.
find_library(CUPS_LIBRARY cups REQUIRED)
find_path(CUPS_INCLUDE_DIR cups/cups.h REQUIRED)
add_library(ql::cups UNKNOWN IMPORTED)
set_target_properties(ql::cups PROPERTIES IMPORTED_LOCATION ${CUPS_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CUPS_INCLUDE_DIR})

if(QL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QL_BUILD_GUI)
  find_package(Qt6 COMPONENTS Widgets)
  if(NOT Qt6_FOUND)
    message(WARNING "Qt 6 Widgets not found: the dialog is not built")
    set(QL_BUILD_GUI OFF)
  endif()
endif()

# Sound devices through the PulseAudio client library (PipeWire desktops answer through their
# PulseAudio server).
ql_pkg(PULSE libpulse)
