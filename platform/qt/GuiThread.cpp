#include "platform/qt/GuiThread.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <memory>
#include <vector>

namespace tezu::qt {

namespace {

constexpr const char* kFallback = "minimal";

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (end > start) {
            out.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// Wakes the caller of invoke() when the job has run, or when Qt drops it
// unrun because the loop is ending (the functor is then destroyed).
struct Completion {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool ran = false;
};

struct CompletionGuard {
    std::shared_ptr<Completion> completion;
    CompletionGuard(std::shared_ptr<Completion> c) : completion(std::move(c)) {}
    CompletionGuard(CompletionGuard&& other) noexcept = default;
    ~CompletionGuard() {
        if (completion) {
            std::lock_guard lock(completion->lock);
            completion->finished = true;
            completion->done.notify_all();
        }
    }
};

}  // namespace

std::string defaultPlatforms(const char* qpaPlatform, const char* display,
                             const char* waylandDisplay) {
    if (qpaPlatform && *qpaPlatform) {
        return qpaPlatform;
    }
    if (waylandDisplay && *waylandDisplay) {
        return display && *display ? "wayland;xcb" : "wayland";
    }
    return "xcb";
}

std::string withFallback(const std::string& asked, bool* fallback) {
    for (auto& name : split(asked)) {
        if (name == kFallback) {
            *fallback = false;
            return asked;
        }
    }
    *fallback = true;
    return asked.empty() ? std::string(kFallback) : asked + ";" + kFallback;
}

GuiThread::GuiThread(const std::string& platforms) {
    // Never joined: the thread outlives Qt's part of it by design (see the
    // header). It touches this object only until it says it has finished,
    // and the destructor waits for that.
    std::thread([this, platforms] { main(platforms); }).detach();
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return startDone_; });
    if (!ok_) {
        changed_.wait(lock, [this] { return finished_; });
    }
}

void GuiThread::stop() {
    std::lock_guard stopping(stopLock_);
    if (onGuiThread()) {
        return;
    }
    std::unique_lock lock(lock_);
    if (context_) {
        // exit(), not quit(): Qt 6's quit() first asks every window to
        // close and gives up when one says no, as a window of the kit does
        // (its looper decides), so the host would wait for ever.
        QMetaObject::invokeMethod(
            context_, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
    changed_.wait(lock, [this] { return finished_; });
}

bool GuiThread::post(std::function<void()> job) {
    std::lock_guard lock(lock_);
    if (!context_) {
        return false;
    }
    return QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

bool GuiThread::invoke(const std::function<void()>& job) {
    if (onGuiThread()) {
        job();
        return true;
    }
    auto completion = std::make_shared<Completion>();
    auto guarded = [job, guard = std::make_shared<CompletionGuard>(completion)] {
        job();
        std::lock_guard lock(guard->completion->lock);
        guard->completion->ran = true;
    };
    if (!post(std::move(guarded))) {
        return false;
    }
    std::unique_lock lock(completion->lock);
    completion->done.wait(lock, [&] { return completion->finished; });
    return completion->ran;
}

void GuiThread::main(const std::string& platforms) {
    guiId_ = std::this_thread::get_id();
    // Named, so a look at the host's threads (top -H, the benchmark) finds it.
    pthread_setname_np(pthread_self(), "Tezu GUI");
    runQt(platforms);
    // From here on the thread has no work: signals go to the other threads.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    {
        // The last use of this object: stop() and the destructor may go on.
        std::lock_guard lock(lock_);
        finished_ = true;
        changed_.notify_all();
    }
    // Qt's main thread stays until the process ends (see the header).
    while (true) {
        ::pause();
    }
}

void GuiThread::runQt(const std::string& platforms) {
    bool fallback = false;
    std::string list = withFallback(platforms, &fallback);
    // QApplication keeps argc and argv for its whole life: they live here.
    std::string arg0 = "tezu", arg1 = "-platform", arg2 = list;
    std::vector<char*> argv{arg0.data(), arg1.data(), arg2.data(), nullptr};
    int argc = 3;
    QApplication app(argc, argv.data());
    platform_ = QGuiApplication::platformName().toStdString();
    if (fallback && platform_ == kFallback) {
        error_ = "no display opened (tried " + platforms + ")";
        std::lock_guard lock(lock_);
        startDone_ = true;
        changed_.notify_all();
        return;
    }
    // Windows come and go; the host lives on without any.
    app.setQuitOnLastWindowClosed(false);
    QObject context;
    {
        std::lock_guard lock(lock_);
        context_ = &context;
        ok_ = true;
        startDone_ = true;
        changed_.notify_all();
    }
    app.exec();
    {
        std::lock_guard lock(lock_);
        context_ = nullptr;
    }
    // Jobs still queued are dropped unrun (their callers wake), then the
    // backend lets go of its Qt objects; whatever that posts (objects
    // released later) is handled now, while QApplication is still there.
    QCoreApplication::removePostedEvents(&context);
    if (teardown_) {
        teardown_();
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace tezu::qt
