// A second tray host on a session that has one, as when the user unit starts
// beside a desktop's host: it says so once and ends with a status of its
// own, which the unit does not restart, and the first host keeps its items
// and the module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deskbar/ExitStatus.h"
#include "tests/support/desk_host.h"

namespace {

struct SecondHostCase {
    const char* name;
    std::vector<std::string> options;
    const char* err;  // all it says
};

class SecondHost : public ::testing::TestWithParam<SecondHostCase> {};

TEST_P(SecondHost, EndsWithItsOwnStatusAndLeavesTheFirstAlone) {
    testkit::DeskHost d;
    d.startHost();
    ASSERT_EQ(d.launch().code, 0) << d.hostErr();
    // Tezu runs on the module: the start-up screen is there.
    ASSERT_EQ(d.pty.readExactly(93).size(), 93u) << d.hostErr();

    std::vector<std::string> argv{d.bin("tezu-deskbar")};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    const auto second = testkit::run(argv);
    EXPECT_EQ(second.code, kExitAnotherHost) << second.err;
    EXPECT_EQ(second.err, GetParam().err);
    EXPECT_EQ(second.out, "");

    // The first host still holds Tezu and works it.
    EXPECT_EQ(d.verb({"items"}).out, "Tezu\n");
    EXPECT_EQ(d.verb({"menu", "Tezu", "LCD off"}).code, 0);
    const auto tip = d.verb({"tooltip", "Tezu"});
    EXPECT_NE(tip.out.find("LCD off"), std::string::npos) << tip.out << tip.err;
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, SecondHost,
    ::testing::Values(SecondHostCase{"headless",
                                     {"--headless"},
                                     "tezu-deskbar: a tray host already runs on this session\n"},
                      SecondHostCase{"desktop_without_a_display",
                                     {},
                                     "tezu-deskbar: no display; running headless\n"
                                     "tezu-deskbar: a tray host already runs on this session\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
