// BAlert: a modal message box shown through the display backend. Go blocks
// the calling thread until the user has pressed a button.
#pragma once

#include <string>
#include <vector>

#include "platform/SupportDefs.h"

enum button_width : int32 { B_WIDTH_AS_USUAL = 0, B_WIDTH_FROM_WIDEST = 1, B_WIDTH_FROM_LABEL = 2 };
enum alert_type : int32 {
    B_EMPTY_ALERT = 0,
    B_INFO_ALERT = 1,
    B_IDEA_ALERT = 2,
    B_WARNING_ALERT = 3,
    B_STOP_ALERT = 4,
};

class TEZU_EXPORT BAlert {
public:
    BAlert(const char* title, const char* text, const char* button0, const char* button1 = nullptr,
           const char* button2 = nullptr, button_width width = B_WIDTH_AS_USUAL,
           alert_type type = B_INFO_ALERT);
    // Shows the alert, waits for a button and deletes the alert; returns the
    // index of the button pressed.
    int32 Go();

private:
    std::string title_;
    std::string text_;
    std::vector<std::string> buttons_;
    button_width width_;
    alert_type type_;
};
