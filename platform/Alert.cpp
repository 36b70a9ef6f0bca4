/*
 * Collects the texts of a message box and hands them to the display backend, which returns the
 * button pressed.
 */
#include "platform/Alert.h"

#include "platform/Display.h"

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
               const char* button2, button_width width, alert_type type)
    : title_(title ? title : ""), text_(text ? text : ""), width_(width), type_(type) {
    for (const char* b : {button0, button1, button2}) {
        if (b) {
            buttons_.emplace_back(b);
        }
    }
}

// The alert must come from new and not be touched afterwards; the result waits in a local because
// the members die first.
int32 BAlert::Go() {
    tezu::display::AlertRequest request{title_, text_, buttons_, int32(type_)};
    int32 pressed = tezu::display::backend().showAlert(request);
    delete this;  // an alert deletes itself once it has been answered
    return pressed;
}
