// The kit's message costs: a local post until the handler has it, and a
// round trip to another process over the session bus.
//   bench_kit [benchmark flags]   (needs a session bus; run under dbus-run-session)
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

#include "platform/Looper.h"
#include "platform/Message.h"
#include "platform/OS.h"

namespace {

// MessageReceived runs on the looper's thread and waitFor on the benchmark's, so the mutex guards
// the count they share.
class Counter : public BLooper {
public:
    void MessageReceived(BMessage*) override {
        std::lock_guard lock(mutex);
        ++handled;
        changed.notify_all();
    }
    void waitFor(uint64 n) {
        std::unique_lock lock(mutex);
        // The count is tested before sleeping, so a message handled before the wait begins is not
        // missed.
        changed.wait(lock, [&] { return handled >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    uint64 handled = 0;
};

void BM_LocalPostToHandle(benchmark::State& state) {
    auto* looper = new Counter();
    looper->Run();
    BMessenger to(looper);
    BMessage m(fourcc("upd1"));
    uint64 sent = 0;
    for (auto _ : state) {
        to.SendMessage(&m, BMessenger(), B_INFINITE_TIMEOUT);
        // One message is in flight at a time: the first pass waits for a count of 1, the second
        // for 2, so queueing never hides the cost of a single post.
        looper->waitFor(++sent);
    }
    looper->Lock();
    // Quit needs the looper locked and deletes it, which is why it was made with new and has no
    // delete here.
    looper->Quit();
}
// Part of the work is done on the looper's thread, which the benchmark thread's CPU time would
// leave out.
BENCHMARK(BM_LocalPostToHandle)->UseRealTime();

class Echo : public BLooper {
public:
    void MessageReceived(BMessage* m) override {
        BMessage reply(fourcc("pong"));
        m->SendReply(&reply);
    }
};

void BM_CrossProcessRoundTrip(benchmark::State& state) {
    // A second process with a looper of its own answers each message.
    const char* peer = std::getenv("TEZU_KIT_PEER");
    if (!peer) {
        state.SkipWithError("set TEZU_KIT_PEER to build/tests/tezu-kit-peer");
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        execl(peer, peer, "application/x-vnd.Tezu-BenchPeer", static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit keeps the child from running on as a second copy of
        // the benchmark or flushing inherited output buffers.
        _exit(127);
    }
    BMessenger to;
    // Up to 500 tries 10 ms apart give the peer about 5 seconds to become reachable by its
    // signature.
    for (int i = 0; i < 500 && !to.IsValid(); ++i) {
        snooze(10000);
        to = BMessenger("application/x-vnd.Tezu-BenchPeer");
    }
    BMessage ping(fourcc("ping")), reply;
    ping.AddString("payload", std::string(size_t(state.range(0)), 'x'));
    for (auto _ : state) {
        // Passing a reply makes the send wait for the answer, so an iteration covers both
        // directions.
        to.SendMessage(&ping, &reply);
    }
    to.SendMessage(fourcc("quit"));
}
BENCHMARK(BM_CrossProcessRoundTrip)->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();

void BM_FlattenAndUnflatten(benchmark::State& state) {
    BMessage m(fourcc("CLAi"));
    char info[116] = {};
    m.AddData("Info", B_STRING_TYPE, info, sizeof info);
    std::vector<uint8> flat;
    for (auto _ : state) {
        m.Flatten(&flat);
        // Built afresh in each iteration, so its construction and destruction are timed too.
        BMessage back;
        back.Unflatten(flat.data(), flat.size());
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_FlattenAndUnflatten);

}  // namespace

BENCHMARK_MAIN();
