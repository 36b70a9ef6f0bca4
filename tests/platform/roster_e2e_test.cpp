// The roster: which file a signature is registered to, starting a program
// by its signature, and whether it runs, on a private session bus.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/Roster.h"
#include "tests/support/testkit.h"

using namespace std::chrono_literals;

namespace {

// Two tests drive BRoster: the first only looks signatures up, the second launches a program and
// polls until the roster has seen it come and go.
TEST(Roster, FindAppMapsSignaturesToTheirFiles) {
    BRoster roster;
    entry_ref ref;
    ASSERT_EQ(roster.FindApp("application/x-vnd.Tezu", &ref), B_OK);
    EXPECT_EQ(ref.path, (testkit::binDir() / "tezu-replicant.so").string());
    ASSERT_EQ(roster.FindApp("Application/X-Vnd.Be-TSKB", &ref), B_OK) << "signatures compare without case";
    EXPECT_EQ(ref.name(), "tezu-deskbar");
    EXPECT_EQ(roster.FindApp("application/x-vnd.Nobody", &ref), B_NAME_NOT_FOUND);
    EXPECT_EQ(roster.FindApp(nullptr, &ref), B_BAD_VALUE);
}

TEST(Roster, LaunchStartsTheRegisteredProgramAndIsRunningFollowsIt) {
    testkit::Desk desk;
    BRoster roster;
    EXPECT_FALSE(roster.IsRunning("application/x-vnd.Be-TSKB"));
    // No valid team is -1, so the later check for a value above 0 shows that Launch filled it in.
    team_id team = -1;
    ASSERT_EQ(roster.Launch("application/x-vnd.Be-TSKB", nullptr, &team), B_OK);
    ASSERT_GT(team, 0);
    EXPECT_TRUE(testkit::waitFor([&] { return roster.IsRunning("application/x-vnd.Be-TSKB"); }, 10000ms));
    // The team id serves as the process id, so a plain signal reaches the launched program. Its
    // exit is not immediate, which is why IsRunning is polled instead of asked once.
    kill(team, SIGTERM);
    EXPECT_TRUE(testkit::waitFor([&] { return !roster.IsRunning("application/x-vnd.Be-TSKB"); }, 10000ms));

    EXPECT_EQ(roster.Launch("application/x-vnd.Tezu"), B_NOT_ALLOWED) << "an add-on is loaded, not started";
    EXPECT_EQ(roster.Launch("application/x-vnd.Nobody"), B_NAME_NOT_FOUND);
}

}  // namespace
