#include "platform/StartThread.h"

namespace tezu::kit {

// Never inlined: its callers are compiled without exceptions, and the
// handler below must stay in code that has them.
[[gnu::noinline]] std::error_code startThread(std::thread& thread, std::function<void()> body) {
    try {
        thread = std::thread(std::move(body));
        return {};
    } catch (const std::system_error& e) {
        return e.code();
    }
}

}  // namespace tezu::kit
