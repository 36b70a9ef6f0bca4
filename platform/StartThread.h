// Kit internals: a thread started where having none must not end the
// process. The kit is built without exceptions; only this file keeps them,
// to turn std::thread's failure into an answer.
#pragma once

#include <functional>
#include <system_error>
#include <thread>

namespace tezu::kit {

// Starts `body` on `thread`; the error when the system has no thread to give.
std::error_code startThread(std::thread& thread, std::function<void()> body);

}  // namespace tezu::kit
