// The verbs of tezu-deskbar: the command sends the verb and its arguments
// to the running host over the session bus; the host runs the verb's
// handler on its application thread and sends back what to print.
//
// Every verb is one row of the table in Verbs.cpp: the dispatcher and
// --help read it; the man page's list of verbs is written by hand and a
// test checks that it says what the table says.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SupportDefs.h"

class Host;

// Message codes of the verb protocol.
enum : uint32 {
    kVerbRequest = fourcc("DBvb"),  // "verb": string, "arg": strings
    kVerbReply = fourcc("DBvr"),    // "code": int32 exit code, "out", "err": strings
};

struct VerbResult {
    int32 code = 0;
    std::string out;
    std::string err;
};

using VerbArgs = std::vector<std::string>;
using VerbHandler = VerbResult (*)(Host& host, const VerbArgs& args);

struct VerbInfo {
    const char* name;
    const char* arguments;  // as the usage line writes them; empty when none
    const char* help;       // one line, lower case, no full stop
    VerbHandler handler;
};

// The table, in the order --help lists the verbs.
std::span<const VerbInfo> verbs();
const VerbInfo* findVerb(std::string_view name);
// "tezu-deskbar NAME ARGUMENTS", as a usage line shows it.
std::string verbUsage(const VerbInfo& verb);
// Exit status 2 and the verb's usage line (or `message` for an unknown verb).
VerbResult usageError(std::string_view verbName);
// Exit status 1 and the one line that says a desktop host cannot answer the
// verb: its icon, menus and alerts are on the screen, not in the host.
VerbResult needsHeadlessHost(std::string_view verbName);

// The handlers, each in the file of its kind of work.
VerbResult itemsVerb(Host& host, const VerbArgs& args);
VerbResult iconVerb(Host& host, const VerbArgs& args);
VerbResult toolTipVerb(Host& host, const VerbArgs& args);
VerbResult alertsVerb(Host& host, const VerbArgs& args);
VerbResult menuVerb(Host& host, const VerbArgs& args);     // MenuVerbs.cpp
VerbResult windowsVerb(Host& host, const VerbArgs& args);  // WindowVerbs.cpp
VerbResult windowVerb(Host& host, const VerbArgs& args);
VerbResult typeVerb(Host& host, const VerbArgs& args);
VerbResult pressVerb(Host& host, const VerbArgs& args);
VerbResult closeVerb(Host& host, const VerbArgs& args);

// The headless backend of a running host, which also lists the windows on
// show for the window verbs (WindowVerbs.cpp). The host puts it in place
// before it tries the desktop backend.
void installWindowListingBackend();
