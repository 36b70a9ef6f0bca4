// tezu-lcd: a virtual 4 x 20 LCD module on a pty. Programs that drive the
// module (Tezu, its plug-in, LCDd's CFontz driver) open the pty's follower
// as if it were the serial port; tezu-lcd decodes what they send and shows
// the screen live in the terminal, as a text file and as a picture.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "emulator/AtomicFile.h"
#include "emulator/LcdModel.h"
#include "emulator/LcdPicture.h"
#include "emulator/LcdprocMirror.h"
#include "emulator/Png.h"
#include "emulator/TerminalView.h"
#include "emulator/UniqueFd.h"
#include "tezu/Version.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const USAGE =
    "usage: tezu-lcd [--link PATH] [--screen FILE] [--png FILE] [--trace] [--no-view]\n"
    "                [--lcdd [HOST][:PORT]]\n"
    "       tezu-lcd --replay FILE|- [--png FILE] [--screen FILE] [--trace]\n"
    "\n"
    "A virtual 4 x 20 LCD module on a pty.\n"
    "  --link PATH     make PATH a symbolic link to the module's pty (removed at exit)\n"
    "  --screen FILE   keep FILE holding the screen as 4 lines of text\n"
    "  --png FILE      write a picture of the module at exit and on SIGUSR1\n"
    "  --trace         print each decoded command on standard error\n"
    "  --replay FILE   decode FILE (- for standard input), print the screen, exit\n"
    "  --no-view       no live view even when standard output is a terminal (also --quiet)\n"
    "  --lcdd [HOST][:PORT]\n"
    "                  also show the screen on the display of an LCDproc server (LCDd),\n"
    "                  as its client; localhost:13666 unless given. Text, bar graphs,\n"
    "                  custom characters, the marquee, backlight on or off and the\n"
    "                  display switched off are mirrored; contrast is not, as LCDproc\n"
    "                  has no client command for it (LCDd's own setting holds).\n"
    "  --help          print this help; --version prints the version\n"
    "\n"
    "SIGUSR2 pulls the module's plug: its pty closes and the link goes, as a USB\n"
    "adapter's device does. The next SIGUSR2 plugs it back in on a new pty under\n"
    "the same link, the module starting afresh as at power-up.\n";

constexpr auto REDRAW_INTERVAL = 34ms;  // at most 30 frames a second

struct Options {
    std::optional<fs::path> link;
    std::optional<fs::path> screen;
    std::optional<fs::path> png;
    std::optional<std::string> replay;
    bool trace = false;
    bool view = true;
    std::optional<emulator::ServerAddress> lcdd;
};

// Returns the options, or nullopt after printing what is wrong.
std::optional<Options> parseOptions(int argc, char** argv, bool& help) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> std::optional<std::string> {
            if (i + 1 >= argc) {
                std::cerr << "tezu-lcd: " << name << " needs a value\n";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            help = true;
            return options;
        } else if (arg == "--version") {
            std::cout << "tezu-lcd " TEZU_VERSION "\n";
            std::exit(0);
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--no-view" || arg == "--quiet") {
            options.view = false;
        } else if (arg == "--lcdd") {
            // The address is optional: a following word that is no option.
            std::string_view address;
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                address = argv[++i];
            }
            options.lcdd = emulator::parseServerAddress(address);
            if (!options.lcdd) {
                std::cerr << "tezu-lcd: --lcdd takes [HOST][:PORT] with a port from 1 to 65535, "
                             "not "
                          << address << "\n";
                return std::nullopt;
            }
        } else if (arg == "--link" || arg == "--screen" || arg == "--png" || arg == "--replay") {
            auto v = value(arg.c_str());
            if (!v || v->empty()) {
                if (v) {
                    std::cerr << "tezu-lcd: " << arg << " needs a value\n";
                }
                return std::nullopt;
            }
            if (arg == "--link") {
                options.link = *v;
            } else if (arg == "--screen") {
                options.screen = *v;
            } else if (arg == "--png") {
                options.png = *v;
            } else {
                options.replay = *v;
            }
        } else {
            std::cerr << "tezu-lcd: unknown option " << arg << "\n";
            return std::nullopt;
        }
    }
    return options;
}

using emulator::UniqueFd;

// The symbolic link to the pty, removed when it goes out of scope unless it
// has been pointed elsewhere meanwhile (another tezu-lcd took the name).
class PortLink {
public:
    PortLink() = default;
    ~PortLink() {
        if (path_.empty()) {
            return;
        }
        remove();
        std::error_code ec;
        // Folders made for the link go too when nothing else is in them: while
        // Tezu/ports/ exists, Tezu looks for its ports only there, and a user
        // who later plugs in a real module would find serial1 missing.
        for (const fs::path& dir : createdDirs_) {
            fs::remove(dir, ec);  // fails, as it should, on a folder that is not empty
        }
    }
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    // Removes the link, unless it has been pointed elsewhere meanwhile.
    void remove() {
        std::error_code ec;
        if (!path_.empty() && fs::is_symlink(fs::symlink_status(path_, ec)) &&
            fs::read_symlink(path_, ec) == target_) {
            fs::remove(path_, ec);
        }
    }

    // Points `path` at `target`, replacing an old link but nothing else.
    std::string create(const fs::path& path, const fs::path& target) {
        std::error_code ec;
        if (path.has_parent_path()) {
            for (fs::path dir = path.parent_path(); !dir.empty() && !fs::exists(dir, ec);
                 dir = dir.parent_path()) {
                createdDirs_.push_back(dir);  // deepest first
                if (dir == dir.parent_path()) {
                    break;
                }
            }
            fs::create_directories(path.parent_path(), ec);
            if (ec) {
                return "cannot create " + path.parent_path().string() + ": " + ec.message();
            }
        }
        const auto status = fs::symlink_status(path, ec);
        if (fs::exists(status) && !fs::is_symlink(status)) {
            return path.string() + " exists and is not a link; not replacing it";
        }
        if (std::string device = deviceKeptBy(path); !device.empty()) {
            return path.string() + " leads to " + device +
                   ", a device that is there; not replacing it (remove the link or choose another)";
        }
        // A fresh link under a temporary name renamed over the old one, so the
        // name never points nowhere while a program looks it up.
        const fs::path temp = path.string() + ".tezu-lcd-" + std::to_string(getpid());
        fs::remove(temp, ec);
        fs::create_symlink(target, temp, ec);
        if (ec) {
            return "cannot link " + path.string() + ": " + ec.message();
        }
        fs::rename(temp, path, ec);
        if (ec) {
            fs::remove(temp);
            return "cannot link " + path.string() + ": " + ec.message();
        }
        path_ = path;
        target_ = target;
        return {};
    }

private:
    // A link that still leads to something other than a pseudo-terminal is
    // the user's (a ports entry for a real module): its end, else "".
    // A link to nothing, or to an earlier virtual module's pty, may go.
    static std::string deviceKeptBy(const fs::path& link) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(link, ec))) {
            return {};
        }
        const fs::path end = fs::canonical(link, ec);
        if (ec || end.parent_path() == "/dev/pts") {
            return {};
        }
        return end.string();
    }

    fs::path path_;
    fs::path target_;
    std::vector<fs::path> createdDirs_;
};

// Hides the terminal's cursor while the live view runs and puts everything
// back at the end.
class LiveView {
public:
    explicit LiveView(std::string title) : title_(std::move(title)) {
        writeAll("\x1b[?25l\x1b[2J");
    }
    ~LiveView() { writeAll("\x1b[?25h\r\n"); }
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // Draws when the frame differs from the last one drawn and the last draw
    // is old enough; returns the time to wait before a pending frame is due.
    std::optional<std::chrono::milliseconds> update(const emulator::LcdModel& model) {
        std::string frame = emulator::frameAnsi(model, title_);
        if (frame == last_) {
            return std::nullopt;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastDraw_ < REDRAW_INTERVAL) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(REDRAW_INTERVAL -
                                                                         (now - lastDraw_)) +
                   1ms;
        }
        writeAll(frame);
        last_ = std::move(frame);
        lastDraw_ = now;
        return std::nullopt;
    }

private:
    static void writeAll(const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;  // the terminal went away; nothing to show it on
            }
            done += static_cast<size_t>(n);
        }
    }
    std::string title_;
    std::string last_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

std::string toString(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

bool writePicture(const emulator::LcdModel& model, const fs::path& path) {
    const std::vector<uint8_t> png = emulator::encodePng(emulator::renderPicture(model));
    std::string error = png.empty() ? "cannot encode the picture" : "";
    if (error.empty()) {
        error = emulator::writeAtomically(path, toString(png));
    }
    if (!error.empty()) {
        std::cerr << "tezu-lcd: " << error << "\n";
        return false;
    }
    return true;
}

// Rewrites the screen file when the text differs from what it last held.
void updateScreenFile(const emulator::LcdModel& model, const fs::path& path, std::string& last) {
    std::string text = model.text();
    if (text == last) {
        return;
    }
    std::string error = emulator::writeAtomically(path, text);
    if (!error.empty()) {
        std::cerr << "tezu-lcd: " << error << "\n";
        return;  // tried again on the next change
    }
    last = std::move(text);
}

void traceToStderr(emulator::LcdModel& model) {
    model.setTrace([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}

int replay(const Options& options) {
    std::string bytes;
    if (*options.replay == "-") {
        char buf[65536];
        ssize_t n;
        while ((n = read(STDIN_FILENO, buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                std::cerr << "tezu-lcd: cannot read standard input: " << std::strerror(errno)
                          << "\n";
                return 1;
            }
            bytes.append(buf, static_cast<size_t>(n));
        }
    } else {
        FILE* f = std::fopen(options.replay->c_str(), "rb");
        if (!f) {
            std::cerr << "tezu-lcd: cannot open " << *options.replay << ": " << std::strerror(errno)
                      << "\n";
            return 1;
        }
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            bytes.append(buf, n);
        }
        const bool failed = std::ferror(f);
        std::fclose(f);
        if (failed) {
            std::cerr << "tezu-lcd: cannot read " << *options.replay << "\n";
            return 1;
        }
    }
    // Replayed bytes arrive all at once, so a marquee shows its start.
    emulator::LcdModel model([] { return 0ms; });
    if (options.trace) {
        traceToStderr(model);
    }
    model.feed(bytes);
    std::cout << model.text() << std::flush;
    bool ok = true;
    if (options.screen) {
        std::string last;
        updateScreenFile(model, *options.screen, last);
        ok = !last.empty();
    }
    if (options.png) {
        ok = writePicture(model, *options.png) && ok;
    }
    return ok ? 0 : 1;
}

// The module's end of the line: a pty whose follower the programs open as
// their serial port. Closing it is what pulling the plug does to them: their
// descriptor hangs up and its writes fail.
class ModulePty {
public:
    // Opens a new pty; an error text, or empty.
    std::string open() {
        close();
        controller_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        int controller = controller_.get();
        if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) {
            return std::string("cannot open a pty: ") + std::strerror(errno);
        }
        char name[128];
        if (ptsname_r(controller, name, sizeof name) != 0) {
            return std::string("cannot name the pty: ") + std::strerror(errno);
        }
        follower_ = name;
        // Holding the follower open keeps the line up between the programs that
        // open and close it, and makes raw mode stick for all of them.
        keepOpen_.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (keepOpen_.get() < 0) {
            return "cannot open " + follower_ + ": " + std::strerror(errno);
        }
        termios tio{};
        if (tcgetattr(keepOpen_.get(), &tio) == 0) {
            cfmakeraw(&tio);
            cfsetispeed(&tio, B19200);
            cfsetospeed(&tio, B19200);
            tcsetattr(keepOpen_.get(), TCSANOW, &tio);
        }
        return {};
    }
    void close() {
        keepOpen_.reset();
        controller_.reset();
    }
    bool isOpen() const { return controller_.get() >= 0; }
    int controller() const { return controller_.get(); }
    const std::string& follower() const { return follower_; }

private:
    UniqueFd controller_;
    UniqueFd keepOpen_;
    std::string follower_;
};

// "module on /dev/pts/N (linked as PATH)", said at the start and at every plug-in.
void sayWhere(const ModulePty& pty, const Options& options) {
    std::cerr << "tezu-lcd: module on " << pty.follower();
    if (options.link) {
        std::cerr << " (linked as " << options.link->string() << ")";
    }
    std::cerr << "\n";
}

// SIGUSR2: pulls the plug when the module is in, plugs it back in when not.
void replug(ModulePty& pty, PortLink& link, emulator::LcdModel& model, const Options& options) {
    if (pty.isOpen()) {
        link.remove();
        pty.close();
        std::cerr << "tezu-lcd: unplugged\n";
        return;
    }
    if (std::string error = pty.open(); !error.empty()) {
        pty.close();
        std::cerr << "tezu-lcd: " << error << "; still unplugged\n";
        return;
    }
    model.reboot();  // a module that lost its power starts blank
    if (options.link) {
        if (std::string error = link.create(*options.link, pty.follower()); !error.empty()) {
            std::cerr << "tezu-lcd: " << error << "\n";
        }
    }
    sayWhere(pty, options);
}

int serve(const Options& options) {
    ModulePty pty;
    if (std::string error = pty.open(); !error.empty()) {
        std::cerr << "tezu-lcd: " << error << "\n";
        return 1;
    }

    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
        sigaddset(&signals, s);
    }
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    UniqueFd signalFd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (signalFd.get() < 0) {
        std::cerr << "tezu-lcd: cannot watch signals: " << std::strerror(errno) << "\n";
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);

    PortLink link;
    if (options.link) {
        std::string error = link.create(*options.link, pty.follower());
        if (!error.empty()) {
            std::cerr << "tezu-lcd: " << error << "\n";
            return 1;
        }
    }
    sayWhere(pty, options);

    emulator::LcdModel model;
    if (options.trace) {
        traceToStderr(model);
    }
    std::string lastScreen;
    if (options.screen) {
        updateScreenFile(model, *options.screen, lastScreen);
    }
    std::optional<LiveView> view;
    if (options.view && isatty(STDOUT_FILENO)) {
        view.emplace("tezu-lcd  " + (options.link ? options.link->string() : pty.follower()));
    }

    std::optional<emulator::LcdprocMirror> mirror;
    if (options.lcdd) {
        mirror.emplace(*options.lcdd, [](const std::string& line) {
            const std::string out = "tezu-lcd: " + line + "\n";
            if (write(STDERR_FILENO, out.data(), out.size()) < 0) {
                // Nowhere left to say it.
            }
        });
        mirror->post(emulator::screenState(model));
    }
    uint64_t mirrored = model.revision();

    std::optional<std::chrono::milliseconds> pendingDraw;
    if (view) {
        pendingDraw = view->update(model);
    }
    bool running = true;
    while (running) {
        int timeout = -1;
        if (model.marqueeRow() >= 0) {
            timeout = static_cast<int>(model.untilMarqueeStep().count());
        }
        if (pendingDraw && (timeout < 0 || pendingDraw->count() < timeout)) {
            timeout = static_cast<int>(pendingDraw->count());
        }
        pollfd fds[2] = {{pty.controller(), POLLIN, 0}, {signalFd.get(), POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
            std::cerr << "tezu-lcd: poll failed: " << std::strerror(errno) << "\n";
            return 1;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            while (read(signalFd.get(), &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGUSR1) {
                    if (options.png) {
                        writePicture(model, *options.png);
                    } else {
                        std::cerr << "tezu-lcd: SIGUSR1 writes a picture only with --png FILE\n";
                    }
                } else if (info.ssi_signo == SIGUSR2) {
                    replug(pty, link, model, options);
                } else {
                    running = false;
                }
            }
        }
        if (pty.isOpen() && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            uint8_t buf[4096];
            ssize_t n;
            while ((n = read(pty.controller(), buf, sizeof buf)) > 0) {
                model.feed(buf, static_cast<size_t>(n));
            }
        }
        if (options.screen) {
            updateScreenFile(model, *options.screen, lastScreen);
        }
        if (view) {
            pendingDraw = view->update(model);
        }
        if (mirror && model.revision() != mirrored) {
            mirror->post(emulator::screenState(model));
            mirrored = model.revision();
        }
    }
    if (options.png) {
        writePicture(model, *options.png);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool help = false;
    std::optional<Options> options = parseOptions(argc, argv, help);
    if (help) {
        std::cout << USAGE;
        return 0;
    }
    if (!options) {
        std::cerr << USAGE;
        return 2;
    }
    if (options->replay) {
        if (options->lcdd) {
            std::cerr << "tezu-lcd: --replay shows no live screen; --lcdd makes no sense with it\n";
            return 2;
        }
        if (options->link) {
            std::cerr << "tezu-lcd: --replay does not open a pty; --link makes no sense with it\n";
            return 2;
        }
        return replay(*options);
    }
    return serve(*options);
}
