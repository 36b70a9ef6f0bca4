// Fuzzes the chain from a port's entry to its device: link targets are what
// anyone with a folder along the way wrote. The input is a made-up tree,
// lines of "path<TAB>kind[<TAB>target]" (kind d, l or n), and the chain
// starts at /p/serial1. Whatever the links say, the walk ends, its steps are
// in existing folders, and a complete chain ends at a node that is there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "platform/SerialPort.h"

using namespace tezu::kit;

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "device_chain_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::map<std::string, EntryLook> tree;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos || tab + 1 >= line.size()) {
            continue;
        }
        std::string path(line.substr(0, tab));
        char kind = line[tab + 1];
        std::string target;
        if (tab + 3 <= line.size()) {
            target = std::string(line.substr(std::min(tab + 3, line.size())));
        }
        tree[path] = {kind == 'd'   ? EntryKind::directory
                      : kind == 'l' ? EntryKind::link
                      : kind == 'n' ? EntryKind::other
                                    : EntryKind::missing,
                      target};
    }
    tree["/"] = {EntryKind::directory, {}};
    tree["/p"] = {EntryKind::directory, {}};
    auto look = [&](const std::string& path) {
        auto it = tree.find(path);
        return it == tree.end() ? EntryLook{} : it->second;
    };

    DeviceChain chain = followDeviceChain("/p/serial1", look);
    check(!chain.steps.empty(), "no step at all");
    for (const ChainStep& step : chain.steps) {
        check(!step.dir.empty() && step.dir[0] == '/', "a step outside the tree");
        check(look(step.dir).kind == EntryKind::directory, "a step in a folder that is not there");
    }
    if (chain.complete) {
        EntryKind kind = look(chain.target).kind;
        check(kind == EntryKind::other || kind == EntryKind::directory, "a target that is not there");
    }
    stepsToWatch(chain, [](const std::string& dir) { return dir == "/dev/pts"; });
    return 0;
}
