/*
 * Runs a virtual X server with a tray or a desktop panel on it, and watches and drives it through
 * command-line tools. The constructor starts the server and sets ok_ only once a client can
 * connect; otherwise why_ holds the reason. The tools run through x(), which gives them the
 * environment from env(). windows() parses the window tree and visible() narrows it to what
 * xdotool reports as shown; the panel, menu and wait methods build on these two. The process
 * members own what was started, and the destructor stops the clients before the server.
 */
#include "tests/qt/XDesk.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

namespace xdesk {

using namespace std::chrono_literals;

// Pixels are stored row by row, three bytes each: in an image 10 wide, (3, 2) starts at byte (2 *
// 10 + 3) * 3 = 69. A point outside the image, or past the end of a short buffer, gives a default
// Rgb.
Rgb Image::at(int x, int y) const {
    size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    if (x < 0 || y < 0 || x >= width || y >= height || i + 2 >= rgb.size()) {
        return {};
    }
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// For "P6\n2 1\n255\n" the header takes 11 bytes and the pixels 2 * 1 * 3 = 6, so at least 17
// bytes are needed. Bytes after the pixels are ignored.
std::optional<Image> parsePpm(const std::string& data) {
    size_t at = 0;
    // The header: magic, width, height, maxval, each after white space or comments.
    auto token = [&]() -> std::string {
        while (at < data.size()) {
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n') {
                    ++at;
                }
            } else if (std::isspace(static_cast<unsigned char>(data[at]))) {
                // The cast matters because isspace is undefined for negative char values, which
                // pixel bytes can have.
                ++at;
            } else {
                break;
            }
        }
        size_t start = at;
        while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) {
            ++at;
        }
        return data.substr(start, at - start);
    };
    if (token() != "P6") {
        return std::nullopt;
    }
    Image image;
    try {
        // stoi throws on a missing or non-numeric token, and the catch turns that into an empty
        // result. Only a maxval of 255 is taken, since at() relies on one byte per channel.
        image.width = std::stoi(token());
        image.height = std::stoi(token());
        if (std::stoi(token()) != 255) {
            return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
    ++at;  // the one white space character before the pixels
    size_t size = size_t(image.width) * size_t(image.height) * 3;
    if (image.width <= 0 || image.height <= 0 || at + size > data.size()) {
        return std::nullopt;
    }
    image.rgb.assign(data.begin() + long(at), data.begin() + long(at + size));
    return image;
}

XDesk::XDesk() {
    // Replaces the directory's permissions, so that only the owner has access.
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // -displayfd: the server picks a free display and writes its number.
    try {
        server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                                 "1024x768x24", "-nolisten", "tcp"});
    } catch (const std::exception& e) {
        why_ = std::string("Xvfb does not start: ") + e.what();
        return;
    }
    // The newline shows that the whole number has arrived; without it "1" could be the start of
    // "12". The wait also ends when the server exits, so a failed start does not use up the 10
    // seconds.
    bool numbered = testkit::waitFor(
        [&] { return server_->out().find('\n') != std::string::npos || !server_->running(); },
        10000ms);
    std::string out = server_->out();
    // The wait can succeed because the server stopped, so the newline is checked again before the
    // number is used.
    if (!numbered || out.find('\n') == std::string::npos) {
        why_ = "Xvfb did not start: " + server_->err();
        return;
    }
    // Output of "99\n" becomes the display name ":99".
    display_ = ":" + out.substr(0, out.find('\n'));
    // A display number alone does not show that clients are served, so xdpyinfo is retried until
    // it connects.
    bool answers = testkit::waitFor([&] { return x({"xdpyinfo"}, 5000ms).code == 0; }, 10000ms);
    if (!answers) {
        why_ = "Xvfb on " + display_ + " does not answer: " + server_->err();
        return;
    }
    ok_ = true;
}

XDesk::~XDesk() {
    // The tray and the panel are clients of the server, so they are stopped while it still runs.
    stopTray();
    stopXfcePanel();
    if (server_) {
        server_->terminate();
        server_->wait(5000ms);
    }
}

testkit::RunResult XDesk::x(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
    return testkit::run(std::move(argv), env(), timeout);
}

// Takes the arguments without the program name; true only when xdotool exits with 0.
bool XDesk::xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return x(args).code == 0;
}

bool XDesk::startTray() {
    // Stops a tray from an earlier call first, so at most one runs from this object.
    stopTray();
    // A panel along the top edge, 24 pixels high: each icon gets a slot of
    // its own that Qt centres the 16 x 16 picture in.
    tray_.emplace(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "left", "--widthtype",
                                 "pixel", "--width", "100", "--heighttype", "pixel", "--height",
                                 "24", "--transparent", "false", "--SetDockType", "false"},
        env());
    // A running process may not have its window yet, so success means that the window is in the
    // tree. After a timeout the process stays in tray_ until stopTray().
    return testkit::waitFor([&] { return trayPanel().has_value(); }, 10000ms);
}

void XDesk::stopTray() {
    if (tray_) {
        tray_->terminate();
        tray_->wait(5000ms);
        tray_.reset();
    }
}

namespace {

// The two numbers are spliced in between raw strings: size is the panel's thickness, iconSize
// belongs to the tray plugin. The id 1 in "plugin-ids" is what ties the panel to "plugin-1", so
// the two have to change together.
std::string xfcePanelConfig(int size, int iconSize) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value=")" +
           std::to_string(size) + R"("/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
      <property name="icon-size" type="int" value=")" +
           std::to_string(iconSize) + R"("/>
    </property>
  </property>
</channel>
)";
}

}  // namespace

bool XDesk::startXfcePanel(const std::filesystem::path& home, int size, int iconSize) {
    stopXfcePanel();
    auto xml = home / "xfce4" / "xfconf" / "xfce-perchannel-xml";
    std::filesystem::create_directories(xml);
    // Written before the processes start, so that the panel does not come up ahead of its
    // configuration.
    testkit::writeFile(xml / "xfce4-panel.xml", xfcePanelConfig(size, iconSize));
    // Everything the desktop writes stays in `home`; no accessibility bus,
    // settings daemon or virtual file system is started.
    auto desktop = env();
    desktop["HOME"] = home.string();
    desktop["XDG_CACHE_HOME"] = (home / "cache").string();
    desktop["XDG_DATA_HOME"] = (home / "data").string();
    desktop["NO_AT_BRIDGE"] = "1";
    desktop["GTK_A11Y"] = "none";
    desktop["GSETTINGS_BACKEND"] = "memory";
    desktop["GIO_USE_VFS"] = "local";
    try {
        // If the panel then fails to start, the window manager is left running until
        // stopXfcePanel() or the destructor.
        windowManager_.emplace(std::vector<std::string>{"xfwm4", "--compositor=off"}, desktop);
        xfcePanel_.emplace(std::vector<std::string>{"xfce4-panel"}, desktop);
    } catch (const std::exception& e) {
        why_ = std::string("xfce4-panel does not start: ") + e.what();
        return false;
    }
    // Has to be set before the wait, because xfcePanel() recognises the window by this height.
    xfcePanelSize_ = size;
    if (!testkit::waitFor([&] { return xfcePanel().has_value(); }, 20000ms)) {
        why_ = "xfce4-panel did not come up: " + xfcePanel_->err();
        return false;
    }
    return true;
}

void XDesk::stopXfcePanel() {
    // The panel goes first and its window manager second. Each is checked by itself, so a start
    // that got only halfway is cleaned up too.
    for (auto* p : {&xfcePanel_, &windowManager_}) {
        if (*p) {
            (*p)->terminate();
            (*p)->wait(10000ms);
            p->reset();
        }
    }
}

std::optional<Window> XDesk::xfcePanel() {
    for (auto& w : visible("--class", "xfce4-panel")) {
        // The panel's own border may add a pixel.
        if (w.width > 500 && w.height >= xfcePanelSize_ && w.height <= xfcePanelSize_ + 2) {
            return w;
        }
    }
    return std::nullopt;
}

// Searches the whole tree and not just the visible windows. Both the name and the class have to
// match, as either alone could fit another window.
std::optional<Window> XDesk::trayPanel() {
    for (auto& w : windows()) {
        if (w.name == "panel" && w.wmClass.find("trayer") != std::string::npos) {
            return w;
        }
    }
    return std::nullopt;
}

std::optional<Image> XDesk::capture() {
    // A depth of 8 gives the maxval of 255 that parsePpm() requires.
    auto r = x({"import", "-window", "root", "-depth", "8", "ppm:-"}, 20000ms);
    if (r.code != 0) {
        return std::nullopt;
    }
    return parsePpm(r.out);
}

bool XDesk::savePng(const std::string& path, int x0, int y0, int width, int height, int scale) {
    char crop[64];
    // ImageMagick's geometry puts the size before the offset: 24 by 24 pixels at (10, 0) is
    // "24x24+10+0". The "+repage" below drops the offset that a crop otherwise keeps in the image.
    std::snprintf(crop, sizeof crop, "%dx%d+%d+%d", width, height, x0, y0);
    std::vector<std::string> argv{"import", "-window", "root", "-crop", crop, "+repage"};
    if (scale > 1) {
        // The point filter repeats pixels without blending them, so a scale of 8, passed as
        // "800%", turns each pixel into an even 8 by 8 block.
        for (std::string a : {"-filter", "point", "-resize"}) {
            argv.push_back(a);
        }
        argv.push_back(std::to_string(100 * scale) + "%");
    }
    argv.push_back("png:" + path);
    return x(argv, 20000ms).code == 0;
}

std::vector<Window> XDesk::windows() {
    // Lines like:  0x400006 "tezu": ("tezu" "tezu")  22x22+0+0  +1+1
    static const std::regex line(
        R"re(^\s*(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((.*)\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+?(-?\d+)\+?(-?\d+)\s*$)re");
    std::vector<Window> out;
    auto r = x({"xwininfo", "-root", "-tree"});
    std::istringstream in(r.out);
    std::string text;
    std::smatch m;
    while (std::getline(in, text)) {
        if (std::regex_match(text, m, line)) {
            Window w;
            w.id = m[1];
            // For a window that "has no name" this group takes no part in the match, which leaves
            // the name empty.
            w.name = m[2];
            // Keeps the quotes of the listing, as in "tezu" "tezu", so callers search in it and do
            // not compare the whole.
            w.wmClass = m[3];
            w.width = std::stoi(m[4]);
            w.height = std::stoi(m[5]);
            w.x = std::stoi(m[6]);
            w.y = std::stoi(m[7]);
            out.push_back(w);
        }
    }
    return out;
}

// Joins two listings: xdotool knows which windows are shown, windows() knows their geometry. A
// window missing from either is left out, and the order is that of windows().
std::vector<Window> XDesk::visible(const std::string& option, const std::string& pattern) {
    auto r = x({"xdotool", "search", "--onlyvisible", option, pattern});
    std::set<unsigned long> ids;
    std::istringstream in(r.out);
    unsigned long id;
    while (in >> id) {
        ids.insert(id);
    }
    std::vector<Window> out;
    for (auto& w : windows()) {
        // xdotool prints ids in decimal and xwininfo in hexadecimal, so both are compared as
        // numbers: 0x400006 is 4194310.
        if (ids.count(std::stoul(w.id, nullptr, 16))) {
            out.push_back(w);
        }
    }
    return out;
}

std::optional<Window> XDesk::waitForWindow(const std::string& name,
                                           std::chrono::milliseconds timeout) {
    std::optional<Window> found;
    testkit::waitFor(
        [&] {
            for (auto& w : visible("--name", "^" + name + "$")) {
                // xdotool takes the name as a regular expression, in which a dot matches any
                // character, so the exact name is compared again here.
                if (w.name == name) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

// True as soon as no visible window has exactly this name, which includes one that was never
// there; false when it is still shown at the timeout.
bool XDesk::waitUntilGone(const std::string& name, std::chrono::milliseconds timeout) {
    return testkit::waitFor(
        [&] {
            for (auto& w : visible("--name", "^" + name + "$")) {
                if (w.name == name) {
                    return false;
                }
            }
            return true;
        },
        timeout);
}

std::vector<Window> XDesk::tezuMenus() {
    std::vector<Window> out;
    for (auto& w : visible("--class", "tezu")) {
        // Menus are told apart by exclusion: both sides must be over 40 pixels, which drops a 22 x
        // 22 icon, and the two windows known by title are left out.
        if (w.width > 40 && w.height > 40 && w.name != "Preferences" && w.name != "Tezu") {
            out.push_back(w);
        }
    }
    return out;
}

std::optional<Window> XDesk::waitForFirst(const std::function<std::vector<Window>()>& list,
                                          std::chrono::milliseconds timeout) {
    std::optional<Window> found;
    testkit::waitFor(
        [&] {
            // The list is fetched anew at each poll, so a window that appears during the wait is
            // found. With several, the first in the list's own order is taken.
            auto all = list();
            if (!all.empty()) {
                found = all.front();
            }
            return found.has_value();
        },
        timeout);
    return found;
}

}  // namespace xdesk
