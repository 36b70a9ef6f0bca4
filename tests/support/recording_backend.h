// A display backend that answers every alert "OK" at once and keeps it, and
// dismisses every menu: for tests that check what the user would be told.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/Display.h"

namespace testkit {

class RecordingBackend : public tezu::display::Backend {
public:
    const char* name() const override { return "recording"; }
    int32 showAlert(const tezu::display::AlertRequest& request) override {
        std::lock_guard lock(mutex);
        alerts.push_back(request);
        return 0;
    }
    tezu::display::MenuChoice runPopUp(const tezu::display::MenuRequest&) override { return std::nullopt; }
    void trayItemAdded(const tezu::display::TrayItem&, tezu::display::ClickHandler) override {}
    void trayItemChanged(const tezu::display::TrayItem&) override {}
    void trayItemRemoved(int32) override {}
    void windowShown(BWindow*) override {}
    void windowChanged(BWindow*) override {}
    void windowClosed(BWindow*) override {}

    // The texts of the alerts shown so far, in order.
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& a : alerts) {
            out.push_back(a.text);
        }
        return out;
    }

    std::mutex mutex;
    std::vector<tezu::display::AlertRequest> alerts;
};

}  // namespace testkit
