// BDirectory, BFile, LineReader and the settings folder, on real files in a
// scratch folder.
#include "platform/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/testkit.h"

namespace fs = std::filesystem;

namespace {

// Googletest builds a new fixture object for each TEST_F, so the tests have separate scratch
// folders and may reuse file names such as "f" or "lines".
class FileTest : public ::testing::Test {
protected:
    // The leaf must be relative: joining an absolute path with fs::path would drop the scratch
    // folder and point at the real file system.
    fs::path at(const std::string& leaf) const { return dir.path() / leaf; }
    testkit::TempDir dir;
};

// Collects what LineReader stores, checking its contract with the buffer on the way. The buffer
// size must be at least 1, as the stored length has to stay below it to leave room for the
// terminator.
std::vector<std::string> readLines(const fs::path& path, size_t bufferSize) {
    LineReader reader(path.c_str());
    std::vector<std::string> lines;
    // One byte more than the reader is told of, filled with a mark that must survive each call.
    std::vector<char> buffer(bufferSize + 1, '#');
    size_t length = 0;
    // A reader that never ended would fail here rather than hang the test.
    for (int guard = 0; guard < 100000 && reader.getline(buffer.data(), bufferSize, &length);
         ++guard) {
        EXPECT_LT(length, bufferSize);
        EXPECT_EQ(buffer[length], '\0') << "terminator after " << length << " bytes";
        EXPECT_EQ(buffer[bufferSize], '#') << "wrote past the buffer";
        // Built from the length, not from the terminator, so that NULs inside a line reach the
        // comparison.
        lines.emplace_back(buffer.data(), length);
    }
    return lines;
}

}  // namespace

TEST(SettingsDirectory, FollowsTheXdgRules) {
    // An absent xdg and an empty one are separate rows because the environment can hold either,
    // yet both lead to .config below the home folder. The joins must not double a slash:
    // "/home/u/" gives "/home/u/.config", and "/" gives "/.config".
    struct Row {
        const char* name;
        std::optional<std::string> xdg;
        std::string home;
        std::string expected;
    } rows[] = {
        {"XDG_CONFIG_HOME set", "/x/conf", "/home/u", "/x/conf"},
        {"trailing slashes dropped", "/x/conf//", "/home/u", "/x/conf"},
        {"unset", std::nullopt, "/home/u", "/home/u/.config"},
        {"empty counts as unset", "", "/home/u", "/home/u/.config"},
        {"relative is ignored", "relative/conf", "/home/u", "/home/u/.config"},
        {"home with a trailing slash", std::nullopt, "/home/u/", "/home/u/.config"},
        {"home is the root", std::nullopt, "/", "/.config"},
    };
    for (const Row& row : rows) {
        testkit::ScopedEnv home("HOME", row.home);
        std::optional<testkit::ScopedEnv> xdg;
        // For the rows without a value this clears whatever the calling environment had set, which
        // would otherwise decide the result.
        xdg.emplace("XDG_CONFIG_HOME", row.xdg.value_or(""));
        if (row.xdg && row.xdg->empty()) {
            // ScopedEnv unsets for an empty value; set it really empty here.
            setenv("XDG_CONFIG_HOME", "", 1);
        }
        EXPECT_EQ(tezu::kit::settingsDirectory(), row.expected) << row.name;
        EXPECT_EQ(tezu::kit::settingsFilePath(),
                  (row.expected == "/" ? "" : row.expected) + "/Tezu_settings")
            << row.name;
    }
}

TEST_F(FileTest, Directory) {
    testkit::writeFile(at("plain"), "x");
    EXPECT_EQ(BDirectory(dir.path().c_str()).InitCheck(), B_OK);
    EXPECT_EQ(BDirectory(dir.path().c_str()).Path(), dir.path().string());
    EXPECT_EQ(BDirectory(at("missing").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);
    // A plain file exists, so the answer must differ from the missing one: the system's ENOTDIR
    // carried over as a status.
    EXPECT_EQ(BDirectory(at("plain").c_str()).InitCheck(), B_FROM_ERRNO(ENOTDIR));
    EXPECT_NE(BDirectory("").InitCheck(), B_OK);
}

TEST_F(FileTest, OpenModes) {
    BDirectory folder(dir.path().c_str());
    {
        // The inner blocks close their file before its name or content is looked at from outside.
        BFile created(&folder, "new", B_READ_WRITE | B_CREATE_FILE);
        ASSERT_EQ(created.InitCheck(), B_OK);
        // Starts at -1, so that the expected 0 has to come from GetSize and not from the initial
        // value.
        off_t size = -1;
        EXPECT_EQ(created.GetSize(&size), B_OK);
        EXPECT_EQ(size, 0);
    }
    EXPECT_TRUE(fs::exists(at("new")));

    testkit::writeFile(at("kept"), "abcdef");
    {
        // B_CREATE_FILE on an existing file just opens it; emptying takes B_ERASE_FILE, as the
        // block after this one shows.
        BFile kept(&folder, "kept", B_READ_WRITE | B_CREATE_FILE);
        ASSERT_EQ(kept.InitCheck(), B_OK);
        off_t size = 0;
        EXPECT_EQ(kept.GetSize(&size), B_OK);
        EXPECT_EQ(size, 6) << "opening must never truncate";
    }
    EXPECT_EQ(testkit::readFile(at("kept")), "abcdef");
    {
        BFile erased(at("kept").c_str(), B_READ_WRITE | B_ERASE_FILE);
        ASSERT_EQ(erased.InitCheck(), B_OK);
    }
    EXPECT_EQ(testkit::readFile(at("kept")), "");

    // Relies on "kept" still existing: erasing emptied the file but did not remove it.
    EXPECT_EQ(
        BFile(at("kept").c_str(), B_READ_WRITE | B_CREATE_FILE | B_FAIL_IF_EXISTS).InitCheck(),
        B_FROM_ERRNO(EEXIST));
    // Without B_CREATE_FILE a missing name is an error, and the attempt must not leave a file
    // behind.
    EXPECT_EQ(BFile(at("absent").c_str(), B_READ_WRITE).InitCheck(), B_ENTRY_NOT_FOUND);
    EXPECT_FALSE(fs::exists(at("absent")));

    // Creating a file does not create its folder: a BFile on a folder that failed to open fails as
    // well.
    BDirectory missing(at("no-folder").c_str());
    BFile inMissing(&missing, "x", B_READ_WRITE | B_CREATE_FILE);
    EXPECT_NE(inMissing.InitCheck(), B_OK);
    EXPECT_FALSE(fs::exists(at("no-folder")));

    testkit::writeFile(at("ro"), "abc");
    BFile readOnly(at("ro").c_str(), B_READ_ONLY);
    ASSERT_EQ(readOnly.InitCheck(), B_OK);
    EXPECT_LT(readOnly.Write("x", 1), 0);
    EXPECT_EQ(testkit::readFile(at("ro")), "abc");

    // A default-built BFile has no file behind it, and calls on it must report that instead of
    // using an unset descriptor.
    BFile unset;
    off_t size = 0;
    EXPECT_EQ(unset.GetSize(&size), B_NO_INIT);
    EXPECT_EQ(unset.WriteAt(0, "x", 1), B_NO_INIT);
}

TEST_F(FileTest, PositionedReadsAndWrites) {
    testkit::writeFile(at("f"), "abcdef");
    BFile file(at("f").c_str(), B_READ_WRITE);
    ASSERT_EQ(file.InitCheck(), B_OK);

    // Offsets count from 0, so "abcdef" becomes "abcXYf", and three bytes read from offset 2 are
    // "cXY".
    EXPECT_EQ(file.WriteAt(3, "XY", 2), 2);
    char buffer[8] = {};
    EXPECT_EQ(file.ReadAt(2, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "cXY");
    EXPECT_EQ(file.Position(), 0) << "positioned calls leave the position";

    // Write goes to the current position, which starts at the file's start.
    EXPECT_EQ(file.Write("12", 2), 2);
    EXPECT_EQ(file.Position(), 2);
    // The file has 6 bytes, so one before the end is 5. The read after it asks for 8 bytes and
    // gets the single one left; a short count is no error, and neither is the 0 from far past the
    // end.
    EXPECT_EQ(file.Seek(-1, SEEK_FROM_END), 5);
    EXPECT_EQ(file.Read(buffer, 8), 1);
    EXPECT_EQ(buffer[0], 'f');
    EXPECT_EQ(file.ReadAt(100, buffer, 4), 0);

    // The size goes from 6 to 9: offsets 6 and 7 are the hole and Z lands at 8.
    EXPECT_EQ(file.WriteAt(8, "Z", 1), 1);  // past the end: a hole of NULs
    off_t size = 0;
    EXPECT_EQ(file.GetSize(&size), B_OK);
    EXPECT_EQ(size, 9);
    // The length 9 is given because the literal holds NULs; without it the string would end after
    // "12cXYf".
    EXPECT_EQ(testkit::readFile(at("f")), std::string("12cXYf\0\0Z", 9));
    EXPECT_EQ(file.WriteAt(-1, "Z", 1), B_BAD_VALUE);
}

TEST_F(FileTest, LineReaderLines) {
    std::string longLine(5000, 'x');
    // 4095 bytes and the line feed make exactly 4096, one chunk of the reader, so the next line
    // starts with a fresh chunk.
    std::string acrossChunk(4095, 'c');  // its line feed is the chunk's last byte
    // The buffer size limits what is stored, not what is consumed. With 4 bytes, "abcdef" is kept
    // as "abc" and a terminator, "def" is skipped up to the line feed, and the next call gives
    // "gh", not the leftover. With 1 byte there is room for the terminator alone, yet both lines
    // are still reported. The rows with 8192 hold lines longer than a chunk whole, so they show
    // the pieces being joined.
    struct Row {
        const char* name;
        std::string content;
        size_t bufferSize;
        std::vector<std::string> expected;
    } rows[] = {
        {"two lines", "a\nb\n", 1024, {"a", "b"}},
        {"no trailing line feed", "a\nb", 1024, {"a", "b"}},
        {"empty file", "", 1024, {}},
        {"one empty line", "\n", 1024, {""}},
        {"empty lines", "\n\n\nz", 1024, {"", "", "", "z"}},
        {"NULs inside a line are kept",
         std::string("a\0b\nc\0", 6),
         1024,
         {std::string("a\0b", 3), std::string("c\0", 2)}},
        {"a run of NULs is one line", std::string(779, '\0'), 1024, {std::string(779, '\0')}},
        {"carriage return is an ordinary byte", "a\r\nb", 1024, {"a\r", "b"}},
        {"over-long line keeps its first 1023 bytes",
         longLine + "\nnext\n",
         1024,
         {std::string(1023, 'x'), "next"}},
        {"over-long last line", longLine, 1024, {std::string(1023, 'x')}},
        {"small buffer", "abcdef\ngh\n", 4, {"abc", "gh"}},
        {"buffer of one stores nothing", "ab\ncd", 1, {"", ""}},
        {"line feed at a chunk's end", acrossChunk + "\ny", 8192, {acrossChunk, "y"}},
        {"line longer than a chunk", longLine + "\ny", 8192, {longLine, "y"}},
    };
    for (const Row& row : rows) {
        testkit::writeFile(at("lines"), row.content);
        EXPECT_EQ(readLines(at("lines"), row.bufferSize), row.expected) << row.name;
    }
}

TEST_F(FileTest, LineReaderEndsOnMissingFilesAndFailures) {
    LineReader missing(at("missing").c_str());
    EXPECT_FALSE(missing.IsOpen());
    char buffer[16];
    EXPECT_FALSE(missing.getline(buffer, sizeof buffer));

    // A folder opens but cannot be read: the reader ends at once.
    LineReader folder(dir.path().c_str());
    EXPECT_FALSE(folder.getline(buffer, sizeof buffer));
    // Asked twice, as below with the plain file: once a reader has ended, further calls must keep
    // saying so.
    EXPECT_FALSE(folder.getline(buffer, sizeof buffer));

    testkit::writeFile(at("one"), "only");
    LineReader reader(at("one").c_str());
    // Starts with a value the line cannot have, so the 4 must have been stored by the call.
    size_t length = 99;
    EXPECT_TRUE(reader.getline(buffer, sizeof buffer, &length));
    EXPECT_EQ(length, 4u);
    EXPECT_FALSE(reader.getline(buffer, sizeof buffer, &length));
    EXPECT_FALSE(reader.getline(buffer, sizeof buffer, &length));
}

namespace {

// Makes `path` one of the kinds of file a settings path can meet.
enum class Kind { regular, linkToRegular, linkToDevZero, fifo, folder, socket, missing };

// The path must not exist yet, as making a link, a pipe or a socket fails on a name already taken.
// The function returns void because the ASSERT macros need that; a failed one leaves this
// function, not the calling test, though the test still counts as failed.
void make(Kind kind, const fs::path& path) {
    switch (kind) {
        case Kind::regular:
            testkit::writeFile(path, "a\nb\n");
            break;
        case Kind::linkToRegular:
            testkit::writeFile(path.string() + ".target", "a\nb\n");
            fs::create_symlink(path.string() + ".target", path);
            break;
        case Kind::linkToDevZero:
            fs::create_symlink("/dev/zero", path);
            break;
        case Kind::fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case Kind::folder:
            fs::create_directory(path);
            break;
        // Binding is what creates the entry in the folder, and closing the descriptor does not
        // remove it, so a socket file with nobody behind it stays. The length is checked before
        // the copy because sun_path is a small fixed array that must hold the terminator too.
        case Kind::socket: {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.string().size(), sizeof address.sun_path);
            std::strcpy(address.sun_path, path.c_str());
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            close(fd);
            break;
        }
        case Kind::missing:
            break;
    }
}

// What the openers under test must agree on for a kind of file: the same status and the same text,
// empty on success. Links are judged by what they lead to, so a link to a regular file passes and
// one to /dev/zero is reported as a character device.
struct KindRow {
    const char* name;
    Kind kind;
    status_t status;
    std::string error;
};

const std::vector<KindRow>& kindRows() {
    // Static, so that callers share one vector: the test finds a row's index by subtracting the
    // data pointer of a later call.
    static const std::vector<KindRow> rows = {
        {"regular file", Kind::regular, B_OK, ""},
        {"link to a regular file", Kind::linkToRegular, B_OK, ""},
        {"link to /dev/zero", Kind::linkToDevZero, B_BAD_TYPE,
         "it is a character device, not a regular file"},
        {"named pipe without a writer", Kind::fifo, B_BAD_TYPE,
         "it is a named pipe, not a regular file"},
        {"folder", Kind::folder, B_BAD_TYPE, "it is a folder, not a regular file"},
        {"socket", Kind::socket, B_BAD_TYPE, "it is a socket, not a regular file"},
        {"missing", Kind::missing, B_ENTRY_NOT_FOUND, "No such file or directory"},
    };
    return rows;
}

}  // namespace

TEST_F(FileTest, OnlyRegularFilesOpenAndNothingElseIsWaitedOn) {
    for (const KindRow& row : kindRows()) {
        // The row's index makes the name, so the entries of earlier rows stay in the folder
        // without getting in the way.
        fs::path path = at("kind-" + std::to_string(&row - kindRows().data()));
        make(row.kind, path);
        // Opening a named pipe for reading normally blocks until a writer comes. The deadline
        // turns such a wait into a reported failure of this row.
        auto file = testkit::withinDeadline(
            row.name, [&] { return tezu::kit::openRegularFile(path, O_RDONLY); });
        EXPECT_EQ(file.status, row.status) << row.name;
        EXPECT_EQ(file.error, row.error) << row.name;
        EXPECT_EQ(bool(file.fd), row.status == B_OK) << row.name;

        LineReader reader(path.c_str());
        EXPECT_EQ(reader.InitCheck(), row.status) << row.name;
        EXPECT_EQ(reader.LastError(), row.error) << row.name;
        // For the refused kinds the reader must end at once with no lines; /dev/zero in particular
        // would otherwise deliver bytes without end.
        auto lines = testkit::withinDeadline(row.name, [&] { return readLines(path, 1024); });
        std::vector<std::string> expected;
        if (row.status == B_OK) {
            expected = {"a", "b"};
        }
        EXPECT_EQ(lines, expected) << row.name;

        // Never written through: the pipe gets no bytes, the folder no file.
        BFile file2(path.c_str(), B_READ_WRITE | B_CREATE_FILE);
        // Comes after the reading checks because B_CREATE_FILE changes the missing row: from here
        // on its file exists and is empty, so opening it and the read below both succeed.
        EXPECT_EQ(file2.InitCheck(), row.kind == Kind::missing ? B_OK : row.status) << row.name;
        EXPECT_EQ(file2.LastError(), row.kind == Kind::missing ? "" : row.error) << row.name;
        std::string content;
        std::string why;
        EXPECT_EQ(tezu::kit::readRegularFile(path, &content, &why),
                  row.kind == Kind::missing ? B_OK : row.status)
            << row.name;
    }
}

TEST_F(FileTest, APipeInTheWayGetsNoBytes) {
    make(Kind::fifo, at("pipe"));
    // Both ends open, so that a write would go through and a read without
    // data says EAGAIN rather than end of file.
    tezu::kit::FileDescriptor reader(open(at("pipe").c_str(), O_RDONLY | O_NONBLOCK));
    // Has to follow the reading end: opening a pipe for writing with O_NONBLOCK fails with ENXIO
    // while nobody has it open for reading.
    tezu::kit::FileDescriptor writer(open(at("pipe").c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_TRUE(reader);
    ASSERT_TRUE(writer);
    // Asks for creation and erasing as well, so none of the flags may lead round the check of the
    // file's kind.
    BFile file(at("pipe").c_str(), B_READ_WRITE | B_CREATE_FILE | B_ERASE_FILE);
    EXPECT_EQ(file.InitCheck(), B_BAD_TYPE);
    EXPECT_LT(file.WriteAt(0, "x", 1), 0);
    char byte;
    EXPECT_EQ(read(reader.get(), &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(FileTest, ReadersStopAtTheSizeTheFileHadAndAtTheirBound) {
    testkit::writeFile(at("grows"), "one\ntwo\n");
    // The file has 8 bytes at this moment, and that is where this reader's input ends.
    LineReader reader(at("grows").c_str());
    // Lines added after the reader opened the file are not read.
    std::ofstream(at("grows"), std::ios::app) << "three\n";
    char line[64];
    size_t length = 0;
    std::vector<std::string> lines;
    while (reader.getline(line, sizeof line, &length)) {
        lines.emplace_back(line, length);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));

    // A bound inside a line ends the reader there, as the end of the file would.
    LineReader bounded(at("grows").c_str(), 6);
    ASSERT_TRUE(bounded.getline(line, sizeof line, &length));
    EXPECT_EQ(std::string(line, length), "one");
    EXPECT_TRUE(bounded.LastLineEnded());
    ASSERT_TRUE(bounded.getline(line, sizeof line, &length));
    EXPECT_EQ(std::string(line, length), "tw");
    EXPECT_FALSE(bounded.LastLineEnded());
    EXPECT_FALSE(bounded.getline(line, sizeof line, &length));

    std::string content, why;
    // Reaching the bound is no error: the first 5 bytes come back with B_OK and an empty remainder
    // is not implied. The read after it must replace this content, not add to it.
    EXPECT_EQ(tezu::kit::readRegularFile(at("grows"), &content, &why, 5), B_OK);
    EXPECT_EQ(content, "one\nt");
    EXPECT_EQ(tezu::kit::readRegularFile(at("grows"), &content, &why), B_OK);
    EXPECT_EQ(content, "one\ntwo\nthree\n");
}

TEST(DisplayPath, HomeBecomesATilde) {
    // The home folder is matched as a whole path component: "/home/user/x" begins with the letters
    // of "/home/u" but is left alone. A trailing slash on HOME changes nothing in the result, and
    // a home of "/" shortens nothing, although each absolute path lies below it.
    struct Row {
        const char* name;
        std::string home;
        std::string path;
        std::string shown;
    } rows[] = {
        {"inside the home folder", "/home/u", "/home/u/.config/Tezu_settings",
         "~/.config/Tezu_settings"},
        {"home with a trailing slash", "/home/u/", "/home/u/x", "~/x"},
        {"a sibling that starts alike", "/home/u", "/home/user/x", "/home/user/x"},
        {"outside", "/home/u", "/etc/x", "/etc/x"},
        {"home is the root", "/", "/etc/x", "/etc/x"},
    };
    for (const Row& row : rows) {
        testkit::ScopedEnv home("HOME", row.home);
        EXPECT_EQ(tezu::kit::displayPath(row.path), row.shown) << row.name;
    }
}
