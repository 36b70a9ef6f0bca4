// Writes a file so that a reader never sees it half written: the bytes go to
// a temporary file beside it, which is then renamed over the old one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace emulator {

// Returns an empty string on success, else what failed and why.
std::string writeAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace emulator
