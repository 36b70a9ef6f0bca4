/*
 * Asks for the desktop backend, then names whichever one is in force afterwards.
 */
#include "vishost/DisplayChoice.h"

#include "platform/Display.h"

namespace tezu::vishost {

std::string installDisplayBackend() {
    std::string why;
    tezu::display::installDesktopBackend(&why);
    return tezu::display::backend().name();
}

}  // namespace tezu::vishost
