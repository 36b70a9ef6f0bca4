// The man pages say what the programs do: tezu-deskbar(1) lists exactly the
// verbs of the host's table and the status of a host that finds another,
// every page's OPTIONS are the options its program's --help shows, and
// every page carries the one version.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "deskbar/ExitStatus.h"
#include "deskbar/Verbs.h"
#include "tests/support/testkit.h"
#include "tezu/Version.h"

namespace {

std::string page(const std::string& name) {
    return testkit::readFile(std::string(TEZU_MAN_DIR) + "/" + name);
}

// The text of a roff line as the reader sees it: font macros and escapes
// gone. Macros that alternate fonts (.BI, .IR ...) join their arguments.
std::string plain(const std::string& line) {
    std::string text = line;
    if (!line.empty() && line[0] == '.') {
        std::istringstream in(line);
        std::string macro;
        in >> macro;
        bool alternating = macro.size() == 3;
        std::vector<std::string> args;
        std::string arg;
        while (in >> std::ws && in.peek() != EOF) {
            if (in.peek() == '"') {
                in.get();
                std::getline(in, arg, '"');
            } else {
                in >> arg;
            }
            args.push_back(arg);
        }
        text.clear();
        for (size_t i = 0; i < args.size(); ++i) {
            text += (i && !alternating ? " " : "") + args[i];
        }
    }
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// The lines of a section, from ".SH NAME" to the next ".SH".
std::vector<std::string> section(const std::string& text, const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH " + name;
            continue;
        }
        if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::set<std::string> options(const std::string& text) {
    static const std::regex option(R"(--[a-z][a-z-]*)");
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
        found.insert(it->str());
    }
    return found;
}

TEST(ManPages, TheDeskbarPageListsTheVerbsOfTheTable) {
    // Each verb is ".TP", its synopsis, its one line of help; ".PP" ends the list.
    std::vector<std::string> listed;
    std::vector<std::string> lines = section(page("tezu-deskbar.1"), "VERBS");
    for (size_t i = 0; i + 2 < lines.size() && lines[i] == ".TP"; i += 3) {
        listed.push_back(plain(lines[i + 1]) + " | " + plain(lines[i + 2]));
    }
    std::vector<std::string> table;
    for (const VerbInfo& verb : verbs()) {
        std::string synopsis = verb.name + std::string(*verb.arguments ? " " : "") + verb.arguments;
        table.push_back(synopsis + " | " + verb.help);
    }
    EXPECT_EQ(listed, table) << "the VERBS section of docs/man/tezu-deskbar.1 and the table in "
                                "deskbar/Verbs.cpp must say the same";
}

// A host that finds another one running ends with a status of its own, which
// is no failure to restart: --help and the man page give it, and the user
// unit names it in RestartPreventExitStatus=.
TEST(ManPages, TheStatusOfASecondHostIsInTheHelpThePageAndTheUnit) {
    const std::string status = std::to_string(kExitAnotherHost);
    auto help = testkit::run({(testkit::binDir() / "tezu-deskbar").string(), "--help"});
    std::string helpText = std::regex_replace(help.out, std::regex("\\s+"), " ");
    EXPECT_NE(helpText.find(status + " when another tray host already runs on this session"),
              std::string::npos)
        << help.out;
    std::string described;
    for (const std::string& line : section(page("tezu-deskbar.1"), "EXIT STATUS")) {
        described += plain(line) + " ";
    }
    EXPECT_NE(described.find(status + " when the host finds another tray host already running"),
              std::string::npos)
        << described;
    const std::string unit =
        testkit::readFile(testkit::sourceDir() / "packaging" / "tezu-deskbar.service.in");
    EXPECT_NE(unit.find("\nRestartPreventExitStatus=" + status + "\n"), std::string::npos) << unit;
}

TEST(ManPages, EachPageHasTheOptionsOfItsProgramsHelp) {
    for (const char* program :
         {"tezu", "tezu-deskbar", "tezu-lcd", "tezu-mpris-bridge", "tezu-vishost"}) {
        auto help = testkit::run({(testkit::binDir() / program).string(), "--help"});
        EXPECT_EQ(help.code, 0) << program << ": " << help.err;
        std::string described;
        for (const std::string& line : section(page(std::string(program) + ".1"), "OPTIONS")) {
            described += plain(line) + "\n";
        }
        EXPECT_EQ(options(described), options(help.out)) << program << "'s --help:\n" << help.out;
    }
}

TEST(ManPages, EveryPageCarriesTheVersion) {
    for (const char* name : {"tezu.1", "tezu-deskbar.1", "tezu-lcd.1", "tezu-mpris-bridge.1",
                             "tezu-vishost.1", "tezu-settings.5"}) {
        std::string text = page(name);
        std::string header = text.substr(0, text.find('\n'));
        EXPECT_NE(header.find("\"tezu " TEZU_VERSION "\""), std::string::npos)
            << name << ": " << header;
    }
}

TEST(ManPages, UnknownOptionsAreTheUsageOnStandardError) {
    for (const char* program :
         {"tezu", "tezu-deskbar", "tezu-lcd", "tezu-mpris-bridge", "tezu-vishost"}) {
        auto wrong = testkit::run({(testkit::binDir() / program).string(), "--no-such-option"});
        EXPECT_EQ(wrong.code, 2) << program;
        EXPECT_EQ(wrong.out, "") << program;
        EXPECT_NE(wrong.err.find("usage: " + std::string(program)), std::string::npos)
            << program << ": " << wrong.err;
        auto version = testkit::run({(testkit::binDir() / program).string(), "--version"});
        EXPECT_EQ(version.out, std::string(program) + " " TEZU_VERSION "\n") << program;
    }
}

// `tezu --version x` used to say that --version was unknown.
TEST(ManPages, AnArgumentTooManyIsTheOneNamed) {
    struct Row {
        const char* program;
        std::vector<std::string> args;
        std::string said;
    } rows[] = {
        {"tezu", {"--version", "x"}, "tezu: unexpected argument \"x\"\n"},
        {"tezu", {"--help", "x"}, "tezu: unexpected argument \"x\"\n"},
        {"tezu", {"x", "--version"}, "tezu: unknown argument \"x\"\n"},
        {"tezu-mpris-bridge", {"--version", "x"}, "tezu-mpris-bridge: unexpected argument \"x\"\n"},
        {"tezu-deskbar",
         {"--headless", "--foo"},
         "tezu-deskbar: unexpected argument \"--foo\" after --headless\n"},
        {"tezu-deskbar",
         {"--version", "x"},
         "tezu-deskbar: unexpected argument \"x\" after --version\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> argv = {(testkit::binDir() / row.program).string()};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        auto wrong = testkit::run(argv);
        EXPECT_EQ(wrong.code, 2) << row.program << " " << row.args[0];
        EXPECT_EQ(wrong.err.substr(0, wrong.err.find('\n') + 1), row.said) << row.program;
        EXPECT_NE(wrong.err.find("usage: " + std::string(row.program)), std::string::npos)
            << row.program << ": " << wrong.err;
    }
}

}  // namespace
