// A desktop of our own for end-to-end tests of the Qt backend: an X server
// without a screen (Xvfb), an XEmbed tray on it (trayer, no window manager
// needed), and the X tools a user's hands stand in for (xdotool, xwininfo,
// import). Everything is started and stopped here; every wait has a deadline.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/testkit.h"

namespace xdesk {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // row by row, three bytes a pixel
    Rgb at(int x, int y) const;
};

// The pixels of a binary PPM (P6, maxval 255); nullopt when it is not one.
std::optional<Image> parsePpm(const std::string& data);

struct Window {
    std::string id;    // as xwininfo writes it (0x...)
    std::string name;  // WM_NAME, empty when none
    std::string wmClass;
    int x = 0, y = 0;  // on the screen
    int width = 0, height = 0;
};

class XDesk {
public:
    // Starts Xvfb on a free display; ok() false (with why()) when it cannot.
    XDesk();
    ~XDesk();
    XDesk(const XDesk&) = delete;
    XDesk& operator=(const XDesk&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& display() const { return display_; }
    // The environment a program on this display needs (with a runtime
    // folder of its own, which Qt wants).
    std::map<std::string, std::string> env() const {
        return {{"DISPLAY", display_}, {"XDG_RUNTIME_DIR", runtime_.path().string()}};
    }

    // Starts the tray (again, after stopTray) and waits until it is up.
    bool startTray();
    void stopTray();
    // Starts xfwm4 and an xfce4-panel along the top edge, `size` pixels
    // high, with the status tray plugin alone at `iconSize` (its
    // StatusNotifierItem host and XEmbed tray), and waits for the panel's
    // window. Its configuration and everything the desktop writes go into
    // `home`, which must be the XDG_CONFIG_HOME the session bus was started
    // with (xfconfd is started by the bus).
    bool startXfcePanel(const std::filesystem::path& home, int size, int iconSize);
    void stopXfcePanel();
    std::optional<Window> xfcePanel();
    // The tray's panel on the screen.
    std::optional<Window> trayPanel();

    // A command on this display, to its end.
    testkit::RunResult x(std::vector<std::string> argv,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    // xdotool with these arguments.
    bool xdotool(std::vector<std::string> args);
    // The screen now, or a part of it.
    std::optional<Image> capture();
    // Saves a part of the screen as a PNG file, enlarged `scale` times
    // (each pixel a square, so small things stay sharp).
    bool savePng(const std::string& path, int x, int y, int width, int height, int scale = 1);

    // Every window (mapped or not) with its place on the screen.
    std::vector<Window> windows();
    // Visible windows whose WM_CLASS or WM_NAME match (xdotool search).
    std::vector<Window> visible(const std::string& option, const std::string& pattern);
    // Waits for a visible window named exactly `name`.
    std::optional<Window> waitForWindow(
        const std::string& name,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    bool waitUntilGone(const std::string& name,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Tezu's pop-up menus on the screen: its visible windows that are
    // neither the icon nor a named one (an alert, Preferences).
    std::vector<Window> tezuMenus();
    // Waits for `list` to give a window; the first one.
    std::optional<Window> waitForFirst(
        const std::function<std::vector<Window>()>& list,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

private:
    testkit::TempDir runtime_;
    std::optional<testkit::Process> server_;
    std::optional<testkit::Process> tray_;
    std::optional<testkit::Process> windowManager_;
    std::optional<testkit::Process> xfcePanel_;
    int xfcePanelSize_ = 0;
    std::string display_;
    bool ok_ = false;
    std::string why_;
};

}  // namespace xdesk
