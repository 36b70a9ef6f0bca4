// What each shared object of Tezu's offers the process that loads it, as
// `nm -D --defined-only` lists it: an add-on, the plug-in and each module
// the kit loads offer their entry point and nothing else; the kit offers its
// public classes and functions, and none of its insides.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testkit.h"

namespace fs = std::filesystem;

namespace {

// The names of the defined dynamic symbols, demangled when `demangle`.
std::set<std::string> exportedNames(const fs::path& file, bool demangle) {
    std::vector<std::string> argv = {"nm", "-D", "--defined-only"};
    if (demangle) {
        argv.push_back("-C");
    }
    argv.push_back(file.string());
    testkit::RunResult r = testkit::run(argv);
    EXPECT_EQ(r.code, 0) << file << ": " << r.err;
    std::set<std::string> names;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // "ADDRESS TYPE NAME"; the name may hold spaces once demangled.
        size_t type = line.find(' ');
        size_t name = type == std::string::npos ? type : line.find(' ', type + 1);
        if (name != std::string::npos) {
            names.insert(line.substr(name + 1));
        }
    }
    return names;
}

}  // namespace

TEST(Exports, EachLoadedFileOffersItsEntryPointAlone) {
    struct Row {
        const char* file;
        const char* entry;
        bool optional;  // the desktop backend is built only with Qt
    } rows[] = {
        {"tezu-replicant.so", "instantiate_deskbar_item", false},
        {"vis_TezuPlugin.so", "NewPlugin", false},
        {"libtezu-fold.so", "tezu_fold_to_ascii", false},
        {"libtezu-qt.so", "tezu_create_desktop_backend", true},
    };
    for (const Row& row : rows) {
        fs::path file = testkit::binDir() / row.file;
        if (row.optional && !fs::exists(file)) {
            continue;
        }
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(exportedNames(file, false), std::set<std::string>{row.entry}) << row.file;
    }
}

TEST(Exports, TheKitOffersItsPublicClassesAndKeepsItsInsides) {
    std::set<std::string> names = exportedNames(testkit::binDir() / "libtezukit.so", true);
    // What the programs, add-ons and tests call.
    for (const char* name : {
             "system_time()",
             "BMessage::AddInt32(char const*, int)",
             "BLooper::Run()",
             "BSerialPort::Open(char const*)",
             "typeinfo for BView",
             "vtable for BWindow",
             "tezu::kit::Bus::get()",
             "tezu::display::headless()",
         }) {
        EXPECT_TRUE(names.count(name)) << name << " is not exported";
    }
    // The message ports, the token table and the bus connection are the
    // kit's own; outside it, only the bus's "is there one" and "tell me when
    // it goes" and the port's queue length are asked for.
    struct Inside {
        const char* prefix;
        std::set<std::string> allowed;
    } insides[] = {
        {"tezu::kit::Port::", {"tezu::kit::Port::size() const"}},
        {"tezu::kit::Bus::",
         {"tezu::kit::Bus::get()", "tezu::kit::Bus::setLostHandler(std::function<void ()>)"}},
        {"tezu::kit::registerToken", {}},
        {"tezu::kit::lookupToken", {}},
        {"tezu::kit::deliverLocal", {}},
    };
    for (const Inside& inside : insides) {
        for (const std::string& name : names) {
            if (name.rfind(inside.prefix, 0) == 0) {
                EXPECT_TRUE(inside.allowed.count(name)) << name << " is exported";
            }
        }
    }
}
