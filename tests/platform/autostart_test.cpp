// The user's autostart entries: the Exec value a desktop entry wants, the
// entry's text (checked with desktop-file-validate when it is installed),
// and writing and removing entries in a scratch XDG_CONFIG_HOME.
#include "platform/Autostart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/testkit.h"

namespace fs = std::filesystem;

namespace {

// A value passes through two layers: quoting puts a backslash before a reserved character inside
// double quotes, then the desktop entry's string escaping doubles each backslash. The C++ literals
// add a third layer, which has to be peeled off first when reading the expected column.
TEST(Autostart, ExecValuesQuoteAndEscapeWhatTheFormatReserves) {
    struct Row {
        const char* name;
        std::vector<std::string> argv;
        std::string expected;
    };
    // One backslash in a path shows both layers: quoting makes it two, string escaping makes it
    // four, and the literal spells those four as eight. A percent sign is doubled but needs no
    // quotes, and a control byte makes the whole value empty instead of being escaped.
    const Row rows[] = {
        {"plain path", {"/usr/bin/tezu-deskbar"}, "/usr/bin/tezu-deskbar"},
        {"path and argument",
         {"/usr/bin/tezu-deskbar", "--headless"},
         "/usr/bin/tezu-deskbar --headless"},
        {"space", {"/home/a b/bin/tezu-deskbar"}, "\"/home/a b/bin/tezu-deskbar\""},
        {"dollar and backtick", {"/opt/$x`y`/t"}, "\"/opt/\\\\$x\\\\`y\\\\`/t\""},
        {"double quote", {"/opt/a\"b/t"}, "\"/opt/a\\\\\"b/t\""},
        {"backslash", {"/opt/a\\b/t"}, "\"/opt/a\\\\\\\\b/t\""},
        {"percent sign", {"/opt/100%/t"}, "/opt/100%%/t"},
        {"empty argument", {"/t", ""}, "/t \"\""},
        {"line break", {"/opt/a\nb/t"}, ""},
        {"tab counts as a control byte", {"/opt/a\tb"}, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(tezu::kit::desktopExecValue(row.argv), row.expected) << row.name;
    }
}

class AutostartFiles : public ::testing::Test {
protected:
    fs::path entry(const std::string& file) const { return home.path() / "autostart" / file; }
    testkit::TempDir home;
    // Must stay below home: its initializer reads home.path(), and members are built in the order
    // they are declared.
    testkit::ScopedEnv configHome{"XDG_CONFIG_HOME", home.path().string()};
};

TEST_F(AutostartFiles, AnEntryIsWrittenOnceAndRemoved) {
    EXPECT_EQ(tezu::kit::autostartDirectory(), (home.path() / "autostart").string());
    std::string text = tezu::kit::autostartEntryText("Tezu tray host", "Holds Tezu in the tray",
                                                     "\"/opt/my tezu/bin/tezu-deskbar\"",
                                                     "/opt/my tezu/bin/tezu-deskbar");
    // TryExec holds the bare path, so the space in it stays unquoted although the Exec value is
    // quoted. The line breaks on both sides make this match a whole line.
    EXPECT_NE(text.find("\nTryExec=/opt/my tezu/bin/tezu-deskbar\n"), std::string::npos) << text;
    bool written = false;
    ASSERT_EQ(tezu::kit::addAutostartEntry("tezu-deskbar.desktop", text, &written), B_OK);
    EXPECT_TRUE(written);
    EXPECT_EQ(testkit::readFile(entry("tezu-deskbar.desktop")), text);
    // The mask drops the set-id and sticky bits, so just the nine access bits are compared: 0700,
    // nothing for group or others.
    EXPECT_EQ(fs::status(home.path() / "autostart").permissions() & fs::perms::all,
              fs::perms::owner_all);

    // One the user has edited stays as it is.
    testkit::writeFile(entry("tezu-deskbar.desktop"), text + "Hidden=true\n");
    // An existing file counts as success. The flag is still true from the first call, so the false
    // below has to come from this one.
    ASSERT_EQ(tezu::kit::addAutostartEntry("tezu-deskbar.desktop", text, &written), B_OK);
    EXPECT_FALSE(written);
    EXPECT_EQ(testkit::readFile(entry("tezu-deskbar.desktop")), text + "Hidden=true\n");

    EXPECT_EQ(tezu::kit::removeAutostartEntry("tezu-deskbar.desktop"), B_OK);
    EXPECT_FALSE(fs::exists(entry("tezu-deskbar.desktop")));
    EXPECT_EQ(tezu::kit::removeAutostartEntry("tezu-deskbar.desktop"), B_OK) << "gone already";
    // is_empty throws on a missing path, so this also shows that removing the entry leaves the
    // folder in place.
    EXPECT_TRUE(fs::is_empty(home.path() / "autostart")) << "no temporary file left";
}

TEST_F(AutostartFiles, AFolderThatCannotBeMadeIsAnError) {
    testkit::writeFile(home.path() / "autostart", "a file where the folder should be");
    // Starts as true so that the failing call has to clear it.
    bool written = true;
    EXPECT_NE(tezu::kit::addAutostartEntry("tezu-deskbar.desktop", "x", &written), B_OK);
    EXPECT_FALSE(written);
}

TEST_F(AutostartFiles, TheEntryPassesDesktopFileValidate) {
    if (testkit::run({"sh", "-c", "command -v desktop-file-validate"}).code != 0) {
        GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
    }
    const std::string program = "/opt/my $tezu\\x/bin/tezu-deskbar";
    std::string exec = tezu::kit::desktopExecValue({program});
    std::string text =
        tezu::kit::autostartEntryText("Tezu tray host", "Holds Tezu in the tray", exec, program);
    // TryExec gets the string escaping without the quoting: the backslash is doubled, while the
    // dollar sign and the space stay as they are.
    EXPECT_NE(text.find("\nTryExec=/opt/my $tezu\\\\x/bin/tezu-deskbar\n"), std::string::npos)
        << text;
    bool written = false;
    ASSERT_EQ(tezu::kit::addAutostartEntry("tezu-deskbar.desktop", text, &written), B_OK);
    auto checked = testkit::run({"desktop-file-validate", entry("tezu-deskbar.desktop").string()});
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    // The validator can print warnings and still exit with 0, so its output has to be empty too.
    EXPECT_EQ(checked.out + checked.err, "");
}

}  // namespace
