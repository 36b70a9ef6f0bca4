// Which display backend shows the plug-in's alerts.
#pragma once

#include <string>

namespace tezu::vishost {

// Installs the desktop backend when a display is present (DISPLAY or
// WAYLAND_DISPLAY) and its library loads (found with the kit's add-on
// finder); otherwise the kit's headless backend stays, which writes each
// alert as one line to standard error. Returns the name of the backend in use.
std::string installDisplayBackend();

}  // namespace tezu::vishost
