// The verbs of tezu-deskbar: the command sends the verb and its arguments
// to the running host over the session bus; the host runs the verb's
// handler on its application thread and sends back what to print.
#pragma once

#include <functional>
#include <string>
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

using VerbHandler = std::function<VerbResult(Host& host, const std::vector<std::string>& args)>;

struct VerbInfo {
    std::string name;
    std::string usage;
    VerbHandler handler;
};

// Verbs register themselves from their own files at start-up.
struct VerbRegistration {
    VerbRegistration(const char* name, const char* usage, VerbHandler handler);
};

const std::vector<VerbInfo>& verbs();
const VerbInfo* findVerb(const std::string& name);
VerbResult usageError(const std::string& message);
