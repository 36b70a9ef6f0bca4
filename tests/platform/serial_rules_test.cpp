// The rules of a serial line as pure pieces: what a write's errno means,
// which poll results are a hang-up, the stuck-line rule, and the chain of
// links from a port's entry to its device.
#include <gtest/gtest.h>
#include <poll.h>

#include <map>

#include "platform/SerialPort.h"

using namespace tezu::kit;

// Checks the decisions behind a serial line with tables of plain values, so no device is needed.
// The simpler tests feed one function or a StuckLineRule directly. The chain tests build a
// FakeTree, hand its look to followDeviceChain and compare the walk as text, either whole through
// describe or cut down by stepsToWatch. Chains written out by hand go to mayBringDeviceBack
// instead. Trees and rule objects are made anew for each row, so rows do not affect one another.
TEST(SerialRules, WriteErrors) {
    struct Row {
        const char* name;
        int err;
        WriteFault expected;
    };
    // EAGAIN and EWOULDBLOCK are the same number on Linux, so their two rows must agree, and a
    // switch with a case for each would not compile there.
    const Row rows[] = {
        {"interrupted", EINTR, WriteFault::retry},
        {"buffer full", EAGAIN, WriteFault::full},
        {"buffer full, other name", EWOULDBLOCK, WriteFault::full},
        {"pulled USB adapter or closed pty", EIO, WriteFault::lost},
        {"node without its device", ENXIO, WriteFault::lost},
        {"driver gone", ENODEV, WriteFault::lost},
        {"bad address", EFAULT, WriteFault::failed},
        {"no space", ENOSPC, WriteFault::failed},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(classifyWriteError(row.err), row.expected) << row.name;
    }
}

TEST(SerialRules, HangUps) {
    struct Row {
        const char* name;
        short revents;
        bool hungUp;
    };
    // The value is a set of bits, so one hang-up bit decides even when POLLOUT is set beside it;
    // comparing the whole value with POLLHUP would miss the last row.
    const Row rows[] = {
        {"nothing", 0, false},
        {"room to write", POLLOUT, false},
        {"input", POLLIN, false},
        {"hang-up", POLLHUP, true},
        {"error", POLLERR, true},
        {"closed descriptor", POLLNVAL, true},
        {"hang-up with room, as a hung-up tty says", POLLHUP | POLLERR | POLLOUT, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(lineHungUp(row.revents), row.hungUp) << row.name;
    }
}

// Each step: whether the line has room, whether a write may go, and whether
// the rule then says once that the line drained.
TEST(SerialRules, StuckLine) {
    // For a timeOut step the three flags are not read; they are filled in only to complete the
    // row.
    struct Step {
        enum { write, timeOut } what;
        bool room;
        bool mayWrite;
        bool drained;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    // Lack of room alone does not block a write: in the first row one goes ahead with room false,
    // because no time-out came before it. In the second row the time-out makes the line stuck, two
    // writes without room are dropped, the first with room passes and reports the drain, and the
    // next passes without a report.
    const Row rows[] = {
        {"a line that never stalls writes and never drains",
         {{Step::write, true, true, false}, {Step::write, false, true, false}}},
        {"after a time-out, writes are dropped until there is room",
         {{Step::timeOut, false, false, false},
          {Step::write, false, false, false},
          {Step::write, false, false, false},
          {Step::write, true, true, true},
          {Step::write, true, true, false}}},
        {"a second stall after the first drained",
         {{Step::timeOut, false, false, false},
          {Step::write, true, true, true},
          {Step::timeOut, false, false, false},
          {Step::write, false, false, false},
          {Step::write, true, true, true}}},
    };
    for (const Row& row : rows) {
        // One rule object lives through all steps of a row, since each answer depends on the steps
        // before it.
        StuckLineRule rule;
        int i = 0;
        for (const Step& step : row.steps) {
            if (step.what == Step::timeOut) {
                rule.timedOut();
                EXPECT_TRUE(rule.stuck()) << row.name << ", step " << i;
            } else {
                // The order of these two calls matters: mayWrite sees the room and ends the stall,
                // and takeDrained then reports that once.
                EXPECT_EQ(rule.mayWrite(step.room), step.mayWrite) << row.name << ", step " << i;
                EXPECT_EQ(rule.takeDrained(), step.drained) << row.name << ", step " << i;
            }
            ++i;
        }
    }
}

namespace {

// A file system of links, folders and device nodes for the chain.
struct FakeTree {
    // Keys are full paths and parents are not added by themselves, so a test must enter each
    // folder the walk passes through.
    std::map<std::string, EntryLook> entries;
    void dir(const std::string& path) { entries[path] = {EntryKind::directory, {}}; }
    void node(const std::string& path) { entries[path] = {EntryKind::other, {}}; }
    void link(const std::string& path, const std::string& to) {
        entries[path] = {EntryKind::link, to};
    }
    // An unknown path gives a default EntryLook, which stands for a missing entry. Links are
    // returned as they are, since following them is the job under test.
    EntryLook look(const std::string& path) const {
        auto it = entries.find(path);
        return it == entries.end() ? EntryLook{} : it->second;
    }
};

// There is no /dev/serial here on purpose: rows that need the by-id folder add it, and the others
// show what happens when it is missing.
FakeTree machine() {
    FakeTree t;
    for (const char* d : {"/dev", "/dev/pts", "/home", "/home/u", "/home/u/.config",
                          "/home/u/.config/Tezu", "/home/u/.config/Tezu/ports"}) {
        t.dir(d);
    }
    t.node("/dev/ttyUSB0");
    t.node("/dev/ttyUSB1");
    t.node("/dev/pts/3");
    return t;
}

const std::string kPorts = "/home/u/.config/Tezu/ports";

// serial1 leads through a /dev/serial/by-id link, relative as udev makes
// them, to the second adapter.
void withById(FakeTree& t) {
    t.dir("/dev/serial");
    t.dir("/dev/serial/by-id");
    // The target is resolved from the link's own folder: two levels up from /dev/serial/by-id is
    // /dev, which gives /dev/ttyUSB1.
    t.link("/dev/serial/by-id/usb-LCD", "../../ttyUSB1");
    t.link(kPorts + "/serial1", "/dev/serial/by-id/usb-LCD");
}

// Each step is written as folder, space, entry name, so /dev/ttyUSB0 becomes "/ dev; /dev ttyUSB0;
// -> /dev/ttyUSB0".
std::string describe(const DeviceChain& chain) {
    std::string s;
    for (const ChainStep& step : chain.steps) {
        s += step.dir + " " + step.name + "; ";
    }
    return s + (chain.complete ? "-> " + chain.target : "incomplete");
}

}  // namespace

TEST(SerialRules, DeviceChains) {
    const std::string& ports = kPorts;
    const std::string toPorts = "/ home; /home u; /home/u .config; /home/u/.config Tezu; "
                                "/home/u/.config/Tezu ports; ";
    struct Row {
        const char* name;
        std::function<void(FakeTree&)> setUp;
        std::string path;
        std::string expected;
    };
    // An absolute link starts the walk again at the root, so "/ dev" appears after serial1. A
    // relative link goes on from its folder, and going up with ".." adds no step: usb-LCD is
    // followed directly by "/dev ttyUSB1". A missing entry is still listed as the last step before
    // "incomplete".
    const Row rows[] = {
        {"the /dev default", nullptr, "/dev/ttyUSB0", "/ dev; /dev ttyUSB0; -> /dev/ttyUSB0"},
        {"a ports entry linking to the device",
         [&](FakeTree& t) { t.link(ports + "/serial1", "/dev/ttyUSB0"); },
         ports + "/serial1",
         toPorts + ports + " serial1; / dev; /dev ttyUSB0; -> /dev/ttyUSB0"},
        {"by-id, with relative links, now pointing at another adapter",
         withById,
         ports + "/serial1",
         toPorts + ports +
             " serial1; / dev; /dev serial; /dev/serial by-id; /dev/serial/by-id usb-LCD; "
             "/dev ttyUSB1; -> /dev/ttyUSB1"},
        {"by-id folder gone with the last adapter: watch where it comes back",
         [&](FakeTree& t) { t.link(ports + "/serial1", "/dev/serial/by-id/usb-LCD"); },
         ports + "/serial1",
         toPorts + ports + " serial1; / dev; /dev serial; incomplete"},
        {"no entry at all", nullptr, ports + "/serial2", toPorts + ports + " serial2; incomplete"},
        {"a link to the pty of the virtual module, itself behind a link",
         [&](FakeTree& t) {
             t.link("/home/u/lcd", "/dev/pts/3");
             // Three levels up from /home/u/.config/Tezu/ports is /home/u, so this leads to
             // /home/u/lcd and from there to the pty.
             t.link(ports + "/serial1", "../../../lcd");
         },
         ports + "/serial1",
         toPorts + ports + " serial1; /home/u lcd; / dev; /dev pts; /dev/pts 3; -> /dev/pts/3"},
        {"a loop of links ends",
         [&](FakeTree& t) {
             t.link(ports + "/serial1", "serial2");
             t.link(ports + "/serial2", "serial1");
         },
         ports + "/serial1", ""},
        {"a device node where a folder is needed",
         nullptr, "/dev/ttyUSB0/x", "/ dev; /dev ttyUSB0; incomplete"},
        {"not an absolute path", nullptr, "dev/ttyUSB0", "incomplete"},
    };
    for (const Row& row : rows) {
        FakeTree tree = machine();
        // A row with nullptr holds an empty std::function, which would throw if called.
        if (row.setUp) {
            row.setUp(tree);
        }
        DeviceChain chain =
            followDeviceChain(row.path, [&](const std::string& p) { return tree.look(p); });
        // An empty expectation marks the loop, where only the end matters and not the exact steps.
        if (row.expected.empty()) {
            EXPECT_FALSE(chain.complete) << row.name;
            // Five steps lead to the ports folder and each link in the loop adds one, so 40 links
            // stay just below 50.
            EXPECT_LE(chain.steps.size(), 50u) << row.name << ": it stops after 40 links";
        } else {
            EXPECT_EQ(describe(chain), row.expected) << row.name;
        }
    }
}

TEST(SerialRules, WhatMayBringTheDeviceBack) {
    DeviceChain toPty;
    toPty.steps = {{"/home/u/.config/Tezu/ports", "serial1"}, {"/", "dev"}, {"/dev", "pts"},
                   {"/dev/pts", "3"}};
    toPty.target = "/dev/pts/3";
    toPty.complete = true;
    DeviceChain toUsb = toPty;
    // Keeps the serial1 and "/ dev" steps and drops the two pty ones, so the chain then ends at
    // the adapter's node.
    toUsb.steps.resize(2);
    toUsb.steps.push_back({"/dev", "ttyUSB0"});
    toUsb.target = "/dev/ttyUSB0";
    DeviceChain dangling = toPty;
    dangling.complete = false;
    dangling.target.clear();

    struct Row {
        const char* name;
        // This is a reference, so the chains above must outlive the rows.
        const DeviceChain& chain;
        std::vector<ChainStep> touched;
        bool pty;
        bool expected;
    };
    // Pty numbers are reused, so the return of /dev/pts/3 alone proves nothing, while a remade
    // link does. A chain without a target has no such doubt and accepts the same event. {{}} is
    // one step with empty names, standing for lost events, unlike {}, which is no step at all.
    const Row rows[] = {
        {"the adapter's node is back", toUsb, {{"/dev", "ttyUSB0"}}, false, true},
        {"a pty of that number opened by someone else", toPty, {{"/dev/pts", "3"}}, true, false},
        {"the virtual module started again: its link was made anew",
         toPty,
         {{"/dev/pts", "3"}, {"/home/u/.config/Tezu/ports", "serial1"}},
         true,
         true},
        {"only the link changed", toPty, {{"/home/u/.config/Tezu/ports", "serial1"}}, true, true},
        {"lost events: look again", toPty, {{}}, true, true},
        {"nothing touched", toUsb, {}, false, false},
        {"a chain that ends nowhere yet", dangling, {{"/dev/pts", "3"}}, true, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(mayBringDeviceBack(row.chain, row.touched, row.pty), row.expected) << row.name;
    }
}

TEST(SerialRules, WhichFoldersAreWatched) {
    const std::string& ports = kPorts;
    struct Row {
        const char* name;
        std::function<void(FakeTree&)> setUp;
        std::string path;
        std::string expected;  // the watched steps
    };
    // Ordinary folders on the way are left out: the by-id chain has eleven steps, but only its two
    // links and the node are watched. Where the walk stopped early, the missing entry's folder is
    // watched, so its creation is noticed.
    const Row rows[] = {
        {"the /dev default: the node's folder only", nullptr, "/dev/ttyUSB0", "/dev ttyUSB0; "},
        {"a by-id chain: the links' folders and the node's",
         withById,
         ports + "/serial1",
         ports + " serial1; /dev/serial/by-id usb-LCD; /dev ttyUSB1; "},
        {"a missing by-id folder: where it will appear",
         [&](FakeTree& t) { t.link(ports + "/serial1", "/dev/serial/by-id/usb-LCD"); },
         ports + "/serial1", ports + " serial1; /dev serial; "},
        {"a pty: the link, not the pty folder",
         [&](FakeTree& t) { t.link(ports + "/serial1", "/dev/pts/3"); },
         ports + "/serial1", ports + " serial1; "},
        {"a pty gone: still not the pty folder",
         [&](FakeTree& t) { t.link(ports + "/serial1", "/dev/pts/9"); },
         ports + "/serial1", ports + " serial1; "},
    };
    for (const Row& row : rows) {
        FakeTree tree = machine();
        if (row.setUp) {
            row.setUp(tree);
        }
        DeviceChain chain =
            followDeviceChain(row.path, [&](const std::string& p) { return tree.look(p); });
        std::string got;
        // The second argument tells which folders hold ptys. Steps in them are dropped whether the
        // node exists, as 3 does, or not, as with 9.
        for (const ChainStep& step :
             stepsToWatch(chain, [](const std::string& dir) { return dir == "/dev/pts"; })) {
            got += step.dir + " " + step.name + "; ";
        }
        EXPECT_EQ(got, row.expected) << row.name;
    }
}
