// The exit statuses of tezu-deskbar, which its --help and man page give.
#pragma once

enum HostExitStatus : int {
    kExitDone = 0,
    kExitFailed = 1,  // the reason is on standard error
    kExitUsage = 2,   // an unknown verb or option, or wrong arguments to a verb
    // Another tray host already runs on this session (a desktop's, say). No
    // failure: the user unit names it in RestartPreventExitStatus=, so that
    // systemd does not start the host again every few seconds.
    kExitAnotherHost = 3,
};
