// Which display backend shows the plug-in's alerts.
#pragma once

#include <string>

namespace tezu::vishost {

// The desktop (Qt) backend's library and the C function in it that makes
// the backend, as the tray host loads them too.
constexpr const char* kDesktopBackendLibrary = "libtezu-qt.so";
constexpr const char* kDesktopBackendFactory = "tezu_create_desktop_backend";

// Installs the desktop backend when a display is present (DISPLAY or
// WAYLAND_DISPLAY) and its library loads, from `programDir` or else from
// the kit's search path; otherwise the kit's headless backend stays, which
// writes each alert as one line to standard error. Returns the name of the
// backend in use.
std::string installDisplayBackend(const std::string& programDir);

}  // namespace tezu::vishost
