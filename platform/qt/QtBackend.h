// The desktop display backend on Qt 6 Widgets. Every Qt object lives on
// the backend's GUI thread; the kit's calls come from looper threads and
// are queued to it. The blocking calls (an alert, a pop-up menu) hand their
// request over and wait until the user is done, one at a time: a second
// waits for the first, so Qt never has to show one inside another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Controls.h"
#include "platform/Display.h"
#include "platform/Messenger.h"
#include "platform/qt/Courier.h"
#include "platform/qt/GuiThread.h"
#include "platform/qt/IconTheme.h"
#include "platform/qt/TrayIcon.h"

namespace tezu::qt {

class AlertBox;
class PopUpMenu;
class WindowWidget;
struct WindowActions;

class QtBackend : public display::Backend {
public:
    // Opens the display (see GuiThread); check ok() before using it.
    explicit QtBackend(const std::string& platforms);
    ~QtBackend() override;

    bool ok() const { return gui_.ok(); }
    // Ends Qt on the GUI thread now: whoever waits for an alert or a menu
    // is answered, every Qt object goes. Later calls are answered at once.
    void shutDown() override;
    const std::string& error() const { return gui_.error(); }
    const char* name() const override { return "qt"; }

    int32 showAlert(const display::AlertRequest& request) override;
    display::MenuChoice runPopUp(const display::MenuRequest& request) override;
    void trayItemAdded(const display::TrayItem& item, display::ClickHandler click) override;
    void trayItemChanged(const display::TrayItem& item) override;
    void trayItemRemoved(int32 id) override;
    void windowShown(BWindow* window) override;
    void windowChanged(BWindow* window) override;
    void windowClosed(BWindow* window) override;

    GuiThread& gui() { return gui_; }
    // Waits until what the user did has reached the windows (for tests).
    void drainCourier() { courier_.drain(); }

    // The GUI thread's state, for tests and benchmarks that look at what is
    // on the screen. Call these on the GUI thread only (gui().invoke).
    PopUpMenu* currentPopUp() const { return popUp_.get(); }
    AlertBox* currentAlert() const { return alert_.get(); }
    TrayIcon* trayIcon(int32 id) const;
    WindowWidget* windowWidget(const BWindow* window) const;

    // How long a click that asks an item for its menu (for a panel's own
    // menu) may go unanswered before another may be sent: the click may
    // have been lost in a full queue.
    static constexpr std::chrono::milliseconds kMenuWantedPatience{5000};
    // How many clicks of its own the backend remembers until their menus come.
    static constexpr size_t kClicksRemembered = 64;
    // How long the courier waits for a busy window to take a request.
    static constexpr bigtime_t kWindowPatience = 30000000;

private:
    // What a click the backend hands an item is for; its menu request
    // brings the click's serial back.
    struct SentClick {
        enum Kind {
            popUp,      // the user's: Tezu's own pop-up opens
            menuTree,   // a panel wants the tree for its own menu: taken, dismissed
            panelChoice,  // the user chose in the panel's menu: answered with that entry
        } kind = popUp;
        int32 item = 0;
        std::vector<int> path;  // panelChoice
        std::vector<std::string> labels;
    };
    struct Tray {
        std::unique_ptr<TrayIcon> icon;
        display::ClickHandler click;
        uint64 menuWanted = 0;  // the menuTree click on its way, 0 when none
        std::chrono::steady_clock::time_point menuWantedAt;
    };

    void teardown();
    // Numbers the click, remembers what it is for and hands it to the item;
    // its serial, or 0 when there is no such item.
    uint64 sendClick(int32 id, SentClick what, BPoint inView, std::optional<QPoint> screen);
    void wantMenuTree(int32 id);
    // Gives the windows the first tray item's picture (GUI thread).
    void updateWindowIcon();
    // Makes sure the GUI thread is ended early at the process's exit (see
    // the .cpp); called when a feature of Qt is used for the first time.
    void stopAtExit(int feature);
    // Asks the window for its views and builds (or refreshes) its widget.
    void describe(const BWindow* window, uint64 serial, const BMessenger& messenger);
    void openWindow(const BWindow* window, uint64 serial, const BMessenger& messenger,
                    const controls::WindowInfo& info);
    bool onShow(const BWindow* window, uint64 serial);
    WindowActions actionsFor(const BMessenger& messenger, const std::string& title);
    // Counts a caller in; false once the backend is closing.
    bool enter();
    void leave();

    GuiThread gui_;
    std::mutex modal_;  // held by the caller of a blocking request while it is open
    std::mutex callersLock_;
    std::condition_variable idle_;
    int callers_ = 0;
    bool closing_ = false;

    // The windows on show, each with the serial of its latest Show: a
    // description that arrives after the window was closed is dropped.
    std::mutex shownLock_;
    std::map<const BWindow*, uint64> shown_;
    uint64 nextSerial_ = 1;

    // GUI thread only.
    std::map<int32, Tray> trays_;
    std::map<uint64, SentClick> clicks_;
    uint64 nextClick_ = 1;
    std::optional<IconTheme> theme_;
    struct OpenWindow {
        uint64 serial = 0;
        std::unique_ptr<WindowWidget> widget;
    };
    std::map<const BWindow*, OpenWindow> windows_;
    std::unique_ptr<PopUpMenu> popUp_;
    std::unique_ptr<AlertBox> alert_;
    unsigned featuresUsed_ = 0;

    Courier courier_;  // after gui_: it goes first, while gui_ is still there
};

}  // namespace tezu::qt
