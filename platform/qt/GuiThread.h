// The thread that owns QApplication and every Qt object of the desktop
// backend. The host's main thread runs its own message loop, so Qt gets a
// thread of its own; being the first thread to touch Qt, it is Qt's main
// thread, which the xcb platform is content with.
//
// Qt counts on its main thread to last as long as the process: the
// thread's own record (QThreadData) is released once by Qt's globals at
// exit, and once more by every object still living in the thread (the
// plugins' root objects, also released at exit). A thread that ends
// releases its record a further time, so those last objects would let go
// of memory that is already free, which corrupts the heap at exit. So once
// QApplication is gone the thread does nothing more, but it never ends:
// it waits, with every signal blocked, until the process is over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class QObject;

namespace tezu::qt {

class GuiThread {
public:
    // Starts the thread and waits until QApplication is up on one of
    // `platforms` (Qt's list: names separated by ';'). When none of them
    // opens, ok() is false and Qt has ended again (the thread waits, see above).
    explicit GuiThread(const std::string& platforms);
    // Ends the loop, runs the teardown on the GUI thread and waits until
    // QApplication is gone (the thread itself then only waits, see above).
    ~GuiThread() { stop(); }
    void stop();
    GuiThread(const GuiThread&) = delete;
    GuiThread& operator=(const GuiThread&) = delete;

    bool ok() const { return ok_; }
    // The platform Qt chose ("xcb", "wayland", "offscreen", ...).
    const std::string& platform() const { return platform_; }
    // Why the display did not open, when !ok().
    const std::string& error() const { return error_; }

    // Queues `job` to run on the GUI thread; false once the loop is ending
    // (the job is then dropped).
    bool post(std::function<void()> job);
    // Runs `job` on the GUI thread and waits for it (at once when called
    // from the GUI thread); false when it could not run.
    bool invoke(const std::function<void()>& job);
    bool onGuiThread() const { return std::this_thread::get_id() == guiId_; }

    // What to do on the GUI thread after the loop, before QApplication
    // goes: release the Qt objects that the backend holds. Set before the
    // loop can end (right after construction).
    void setTeardown(std::function<void()> teardown) { teardown_ = std::move(teardown); }

private:
    // The thread's whole life: Qt's part, then the wait for the process's end.
    void main(const std::string& platforms);
    // QApplication's life, from the opening of the display to its end.
    void runQt(const std::string& platforms);

    std::thread::id guiId_;
    std::mutex stopLock_;   // one stop at a time (an exit handler, a destructor)
    std::mutex lock_;       // guards context_, startDone_ and finished_
    std::condition_variable changed_;  // startDone_ or finished_ became true
    bool startDone_ = false;
    bool finished_ = false;
    QObject* context_ = nullptr;  // lives on the GUI thread; jobs are queued to it
    std::atomic<bool> ok_{false};
    std::string platform_;
    std::string error_;
    std::function<void()> teardown_;
};

// The platforms to try when the user names none: Wayland in a Wayland
// session (then Xwayland), else xcb. Pure: tests call it.
std::string defaultPlatforms(const char* qpaPlatform, const char* display,
                             const char* waylandDisplay);

// The list handed to Qt: `asked` with "minimal" last, so that a display
// that does not open ends in a platform we recognise instead of Qt
// aborting the process; `fallback` tells whether it was added.
std::string withFallback(const std::string& asked, bool* fallback);

}  // namespace tezu::qt
