// The kit's one finder of add-ons and programs: the override first, then
// ../lib/tezu beside the program (an installed tree), then the build tree.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Bus.h"
#include "platform/Roster.h"
#include "tests/support/testkit.h"

namespace fs = std::filesystem;

namespace {

// Checks how the kit looks up add-ons and programs, and the words it prints when there is no
// session bus. The search order and the message are computed from arguments alone, so tables of
// made-up folders and addresses cover them. The two finders read the environment and the disk, so
// their tests set TEZU_ADDON_PATH or PATH and put files into temporary folders.
TEST(AddOnFinder, TheFoldersComeInTheirOrder) {
    struct Row {
        const char* name;
        const char* override;
        std::string program;
        std::string kit;
        std::vector<std::string> expected;
    };
    // The override "/x::/y" splits into "/x", an empty part that is dropped, and "/y". A folder is
    // listed once when program and kit are the same text, but "/opt/t/bin/../lib/tezu" and
    // "/opt/t/lib/tezu" both stay: paths are compared as written, not resolved. An empty program
    // folder adds neither itself nor a lib folder beside it.
    const Row rows[] = {
        {"installed",
         nullptr,
         "/opt/t/bin",
         "/opt/t/lib/tezu",
         {"/opt/t/bin/../lib/tezu", "/opt/t/bin", "/opt/t/lib/tezu"}},
        {"build tree: kit beside the program",
         nullptr,
         "/b/bin",
         "/b/bin",
         {"/b/bin/../lib/tezu", "/b/bin"}},
        {"override list first, empty parts skipped",
         "/x::/y",
         "/b/tests",
         "/b/bin",
         {"/x", "/y", "/b/tests/../lib/tezu", "/b/tests", "/b/bin"}},
        {"empty override", "", "/b/bin", "/b/bin", {"/b/bin/../lib/tezu", "/b/bin"}},
        {"no program folder", nullptr, "", "/k", {"/k"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(tezu::kit::addOnSearchPath(row.override, row.program, row.kit), row.expected)
            << row.name;
    }
}

TEST(AddOnFinder, TheOverrideWinsAndOnlyRegularFilesCount) {
    testkit::TempDir dir;
    // It stands in the first override folder, so a finder that only asked whether the name exists
    // would stop here instead of going on to "mine".
    fs::create_directories(dir.path() / "odd" / "tezu-replicant.so");  // a folder, not an add-on
    // An empty file will do, because the finder returns a path and does not load the add-on.
    testkit::writeFile(dir.path() / "mine" / "tezu-replicant.so", "");
    testkit::ScopedEnv path("TEZU_ADDON_PATH",
                            (dir.path() / "odd").string() + ":" + (dir.path() / "mine").string());
    EXPECT_EQ(tezu::kit::findAddOn("tezu-replicant.so"),
              (dir.path() / "mine" / "tezu-replicant.so").string());
    // Without the override the build tree's copy is found, beside the kit.
    testkit::ScopedEnv none("TEZU_ADDON_PATH", "");
    EXPECT_EQ(tezu::kit::findAddOn("tezu-replicant.so"),
              (testkit::binDir() / "tezu-replicant.so").string());
    EXPECT_EQ(tezu::kit::findAddOn("no-such-add-on.so"), "");
}

TEST(AddOnFinder, ProgramsAreFoundBesideTheKitThenOnPath) {
    EXPECT_EQ(tezu::kit::findProgram("tezu-deskbar"),
              (testkit::binDir() / "tezu-deskbar").string());
    testkit::TempDir dir;
    // Its folder comes first in PATH below, yet the lookup must give an empty string: being there
    // is not enough.
    testkit::writeFile(dir.path() / "not-executable", "");
    testkit::ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
    // PATH is searched in order, so /usr/bin wins over /bin where both have sh.
    EXPECT_EQ(tezu::kit::findProgram("sh"), "/usr/bin/sh");
    EXPECT_EQ(tezu::kit::findProgram("not-executable"), "");
    EXPECT_EQ(tezu::kit::findProgram("no-such-program"), "");
}

TEST(SessionBusMessage, SaysWhatIsMissingAndWhatToDo) {
    struct Row {
        const char* name;
        const char* address;
        bool runtimeBus;
        std::string expected;
    };
    // A null and an empty address count as the same. The reason is passed in each row but shows up
    // only where there was an address or a runtime bus to try.
    const Row rows[] = {
        {"nothing set", nullptr, false,
         "tezu: no session bus: DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus does "
         "not exist; run it inside a desktop session or under dbus-run-session"},
        {"empty address", "", false,
         "tezu: no session bus: DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus does "
         "not exist; run it inside a desktop session or under dbus-run-session"},
        {"address that does not answer", "unix:path=/run/x", false,
         "tezu: no session bus at DBUS_SESSION_BUS_ADDRESS=unix:path=/run/x (Connection refused); "
         "run it inside a desktop session or under dbus-run-session"},
        {"runtime bus that does not answer", nullptr, true,
         "tezu: no session bus at $XDG_RUNTIME_DIR/bus (Connection refused); run it inside a "
         "desktop session or under dbus-run-session"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(tezu::kit::noSessionBusMessage("tezu", row.address, row.runtimeBus,
                                                 "Connection refused"),
                  row.expected)
            << row.name;
    }
}

}  // namespace
