// openCom and setBaudRate: which port and speed the replicant asks for,
// and the one alert the user gets when it cannot have them. The ports are
// ptys linked into a scratch settings folder; the headless display backend
// answers alerts "OK" at once and keeps them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/Alert.h"
#include "platform/Display.h"
#include "platform/Headless.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"
#include "tests/support/recording_backend.h"
#include "tests/support/testkit.h"

namespace fs = std::filesystem;
using tezu::display::AlertRequest;

namespace {

// A backend that keeps every request whole (the headless one keeps title
// and text only), for the one test that looks at buttons and kind.
class SerialConnection : public ::testing::Test {
protected:
    // Members are built in the order they are declared, not as listed here: home makes the scratch
    // folder, config then points XDG_CONFIG_HOME at it, and tezu comes last, so it already sees
    // the scratch settings.
    SerialConnection() : config("XDG_CONFIG_HOME", home.path().string()) {
        fs::create_directories(ports());
        setAttachDefaults();
        // The port as the replicant sets it up when attached.
        tezu.port = std::make_unique<BSerialPort>();
        tezu.port->SetFlowControl(B_NOFLOW_CONTROL);
        tezu.port->SetDataBits(B_DATA_BITS_8);
        tezu.port->SetParityMode(B_NO_PARITY);
        tezu.port->SetStopBits(B_STOP_BITS_1);
    }
    fs::path ports() const { return home.path() / "Tezu" / "ports"; }

    // The alerts shown since the last call.
    std::vector<tezu::display::RecordedAlert> newAlerts() {
        // EXPECT_NE records a failure but does not leave the function, so the null check below is
        // still needed before the pointer is used.
        auto* headless = tezu::display::headless();
        EXPECT_NE(headless, nullptr);
        if (!headless) {
            return {};
        }
        auto all = headless->alerts();
        // The backend's list holds all its alerts and seen marks how many were handed out: with 2
        // seen and 3 in the list, only the third is returned. The list must not shrink during a
        // test, or this start would lie past its end.
        std::vector<tezu::display::RecordedAlert> fresh(all.begin() + long(seen), all.end());
        seen = all.size();
        return fresh;
    }

    void expectOneAlert(const std::string& text, const std::string& row) {
        auto alerts = newAlerts();
        // ASSERT leaves only this helper, which keeps alerts[0] from being read on an empty list;
        // the caller's loop goes on with its next row.
        ASSERT_EQ(alerts.size(), 1u) << row;
        EXPECT_EQ(alerts[0].title, "Tezu") << row;
        EXPECT_EQ(alerts[0].text, text) << row;
    }

    testkit::TempDir home;
    testkit::ScopedEnv config;
    size_t seen = 0;
    Tezu tezu;
};

// Line settings belong to the terminal, not to a descriptor, so a second open of the follower
// reads what the port has set. O_NOCTTY keeps the pty from becoming the test's controlling
// terminal.
speed_t lineSpeed(const testkit::Pty& pty) {
    int fd = ::open(pty.followerPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(fd, &t);
    ::close(fd);
    return ::cfgetospeed(&t);
}

}  // namespace

TEST_F(SerialConnection, PortNumbers) {
    testkit::Pty pty;
    pty.link(ports() / "serial1");
    struct Row {
        const char* name;
        int number;
        bool opened;
        std::string stderrMentions;
    } rows[] = {
        {"port 1 behind a pty", 1, true, ""},
        {"port 0", 0, false, "no serial port 0"},
        {"port 5", 5, false, "no serial port 5"},
        {"port -1", -1, false, "no serial port -1"},
        {"port 3 without a device", 3, false,
         "Tezu: cannot open " + (ports() / "serial3").string() + ": No such file or directory"},
    };
    // Alerts of earlier tests in the same process may still be in the backend's list; dropping
    // them here lets the first row count only its own.
    newAlerts();
    for (const Row& row : rows) {
        // The first row leaves the port open. Closing it before each row means the IsOpen check
        // speaks of this row's call alone.
        tezu.port->Close();
        testing::internal::CaptureStderr();
        bool result = tezu.openCom(row.number);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, row.opened) << row.name;
        EXPECT_EQ(tezu.port->IsOpen(), row.opened) << row.name;
        if (row.opened) {
            EXPECT_TRUE(newAlerts().empty()) << row.name;
            EXPECT_EQ(err, "") << row.name;
        } else {
            expectOneAlert("Can't open comport!", row.name);
            // One line of our own on stderr besides the alert's.
            std::string ours = err.substr(0, err.find('\n'));
            EXPECT_NE(ours.find(row.stderrMentions), std::string::npos) << row.name << ": " << err;
            // Finding the prefix from position 0 backwards can match only at the start of the
            // line, so this is a starts-with test.
            EXPECT_EQ(ours.rfind("Tezu: ", 0), 0u) << row.name << ": " << err;
            // The offset skips the first line and its newline. What remains must equal the alert's
            // line exactly, so a third line of output would fail the row.
            EXPECT_EQ(err.substr(ours.size() + 1), "Tezu: alert: Can't open comport!\n")
                << row.name;
        }
    }
}

TEST_F(SerialConnection, ReopeningUsesTheSameObject) {
    testkit::Pty first;
    testkit::Pty second;
    first.link(ports() / "serial1");
    second.link(ports() / "serial2");
    newAlerts();
    ASSERT_TRUE(tezu.openCom(1));
    BSerialPort* object = tezu.port.get();
    ASSERT_TRUE(tezu.openCom(2));
    EXPECT_EQ(tezu.port.get(), object);
    EXPECT_EQ(tezu.port->DevicePath(), (ports() / "serial2").string());
    // The path alone would not prove that the descriptor moved too; a byte that turns up on the
    // second pty and not on the first does.
    tezu.port->Write("x", 1);
    EXPECT_EQ(second.readExactly(1), testkit::bytes("x"));
    EXPECT_TRUE(first.drain().empty());
    EXPECT_TRUE(newAlerts().empty());
}

TEST_F(SerialConnection, Rates) {
    testkit::Pty pty;
    pty.link(ports() / "serial1");
    ASSERT_TRUE(tezu.openCom(1));
    newAlerts();
    struct Row {
        const char* name;
        int rate;
        bool accepted;
        // The rows build on one another: a refused rate must leave the speed of the last accepted
        // one, so 4800 after 9600 still reads B9600. Reordering rows changes what these values
        // have to be.
        speed_t lineAfter;
    } rows[] = {
        {"9600", 9600, true, B9600},
        {"19200", 19200, true, B19200},
        {"back to 9600", 9600, true, B9600},
        {"4800 refused, line keeps 9600", 4800, false, B9600},
        {"38400 refused", 38400, false, B9600},
        {"0 refused", 0, false, B9600},
        {"negative refused", -19200, false, B9600},
    };
    for (const Row& row : rows) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(tezu.setBaudRate(row.rate), row.accepted) << row.name;
        // The text is thrown away, but the call must stay: it ends the capture, and gtest allows
        // only one stderr capture at a time.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(lineSpeed(pty), row.lineAfter) << row.name;
        EXPECT_TRUE(tezu.port->IsOpen()) << row.name << ": the port stays open";
        if (row.accepted) {
            EXPECT_TRUE(newAlerts().empty()) << row.name;
        } else {
            expectOneAlert("Can't set baudrate!", row.name);
        }
    }
}

TEST_F(SerialConnection, AlertsAreInformationWithOneOkButton) {
    auto owned = std::make_unique<testkit::RecordingBackend>();
    // The raw pointer is taken before ownership moves to the display, as owned is null afterwards.
    testkit::RecordingBackend* recorder = owned.get();
    tezu::display::setBackend(std::move(owned));
    // Both calls fail without any port linked or opened: 9 is no port number the replicant knows,
    // and 1200 is a rate it refuses.
    EXPECT_FALSE(tezu.openCom(9));
    EXPECT_FALSE(tezu.setBaudRate(1200));
    // Later tests look at the headless backend's alerts again; the recorder
    // is kept by the kit until the process ends.
    tezu::display::setBackend(std::make_unique<tezu::display::HeadlessBackend>());
    std::vector<AlertRequest> requests = recorder->alerts;
    // The indexes 0 and 1 below rely on this size, and their order is the order of the two calls
    // above.
    ASSERT_EQ(requests.size(), 2u);
    for (const AlertRequest& request : requests) {
        EXPECT_EQ(request.title, "Tezu");
        EXPECT_EQ(request.buttons, std::vector<std::string>{"OK"});
        EXPECT_EQ(request.type, B_INFO_ALERT);
    }
    EXPECT_EQ(requests[0].text, "Can't open comport!");
    EXPECT_EQ(requests[1].text, "Can't set baudrate!");
}
