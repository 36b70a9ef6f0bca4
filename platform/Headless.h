// The headless display backend: no screen at all. Alerts go to standard
// error as one line each and are answered "OK" at once; they are kept for
// the `alerts` verb. A pop-up menu waits until a verb answers it (or 30
// seconds pass, which dismisses it); windows are listed for the verbs.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Display.h"

namespace tezu::display {

struct RecordedAlert {
    std::string title;
    std::string text;
};

class TEZU_EXPORT HeadlessBackend : public Backend {
public:
    const char* name() const override { return "headless"; }

    int32 showAlert(const AlertRequest& request) override;
    MenuChoice runPopUp(const MenuRequest& request) override;
    void trayItemAdded(const TrayItem& item, ClickHandler click) override;
    void trayItemChanged(const TrayItem& item) override;
    void trayItemRemoved(int32 id) override;
    void windowShown(BWindow* window) override;
    void windowChanged(BWindow* window) override {}
    void windowClosed(BWindow* window) override;
    void shutDown() override;

    std::vector<RecordedAlert> alerts() const;
    // The pop-up menu that is open now, waiting up to `timeout` µs for one.
    std::optional<MenuRequest> waitForPopUp(bigtime_t timeout);
    // Answers the open pop-up (nullopt dismisses it); false when none is open.
    bool answerPopUp(MenuChoice choice);
    std::optional<TrayItem> item(const std::string& name) const;
    // Clicks the item as the user would; false when there is no such item.
    bool click(const std::string& name, BPoint where);
    std::vector<BWindow*> windows() const;

    // How long an unanswered pop-up stays open.
    static constexpr bigtime_t kPopUpPatience = 30000000;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedAlert> alerts_;
    std::optional<MenuRequest> popUp_;
    std::optional<MenuChoice> answer_;
    uint64 popUpSerial_ = 0;
    bool closing_ = false;
    std::map<int32, std::pair<TrayItem, ClickHandler>> items_;
    std::vector<BWindow*> windows_;
};

// A text on one line: line breaks as "\\n", tabs as "\\t", as the
// headless host prints alerts and window texts.
TEZU_EXPORT std::string oneLine(const std::string& text);

// The headless backend when it is the one in use, else null.
TEZU_EXPORT HeadlessBackend* headless();

}  // namespace tezu::display
