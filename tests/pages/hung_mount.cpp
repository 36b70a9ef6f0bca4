// A file system that never answers, as a network mount whose server went
// away: tezu-hung-mount MOUNTPOINT PROGRAM [ARGS...] mounts it at
// MOUNTPOINT, in the mount namespace it runs in (run it under unshare -m,
// so nobody else meets it), answers the kernel's INIT and nothing after
// that, so every stat or statvfs that asks it waits, and runs PROGRAM.
// SIGTERM and SIGINT go on to PROGRAM. Once PROGRAM has ended or a signal
// came, the file system goes away, which lets every waiting call go with
// an error. The exit status is PROGRAM's, or 77 when no FUSE mount can be
// made here.
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kCannotMount = 77;

void answerInit(int fuse, const fuse_in_header& in, const fuse_init_in& init) {
    struct {
        fuse_out_header header;
        fuse_init_out body;
    } reply{};
    reply.header.len = sizeof reply;
    reply.header.unique = in.unique;
    reply.body.major = FUSE_KERNEL_VERSION;
    reply.body.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
    reply.body.max_readahead = 65536;
    reply.body.max_write = 4096;
    reply.body.max_background = 16;
    reply.body.congestion_threshold = 12;
    reply.body.time_gran = 1;
    if (write(fuse, &reply, sizeof reply) != ssize_t(sizeof reply)) {
        std::perror("tezu-hung-mount: INIT reply");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tezu-hung-mount MOUNTPOINT PROGRAM [ARGS...]\n");
        return 2;
    }
    int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        std::fprintf(stderr, "tezu-hung-mount: /dev/fuse: %s\n", std::strerror(errno));
        return kCannotMount;
    }
    std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (mount("tezuhung", argv[1], "fuse.tezuhung", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        std::fprintf(stderr, "tezu-hung-mount: mount %s: %s\n", argv[1], std::strerror(errno));
        return kCannotMount;
    }

    sigset_t signals, before;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGCHLD}) {
        sigaddset(&signals, s);
    }
    sigprocmask(SIG_BLOCK, &signals, &before);
    pid_t child = fork();
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "tezu-hung-mount: %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int signalled = signalfd(-1, &signals, SFD_CLOEXEC);
    std::vector<char> request(FUSE_MIN_READ_BUFFER + 65536);
    for (;;) {
        pollfd fds[2] = {{signalled, POLLIN, 0}, {fuse, POLLIN, 0}};
        if (poll(fds, fuse >= 0 ? 2 : 1, -1) < 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (read(signalled, &info, sizeof info) == ssize_t(sizeof info)) {
                if (info.ssi_signo != SIGCHLD) {
                    kill(child, int(info.ssi_signo));
                }
                // Gone: every call still waiting in the file system returns.
                if (fuse >= 0) {
                    close(fuse);
                    fuse = -1;
                }
                int status = 0;
                if (waitpid(child, &status, info.ssi_signo == SIGCHLD ? WNOHANG : 0) == child) {
                    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
            }
        }
        if (fuse >= 0 && (fds[1].revents & POLLIN)) {
            ssize_t n = read(fuse, request.data(), request.size());
            fuse_in_header in;
            fuse_init_in init;
            if (n >= ssize_t(sizeof in + sizeof init)) {
                std::memcpy(&in, request.data(), sizeof in);
                std::memcpy(&init, request.data() + sizeof in, sizeof init);
                if (in.opcode == FUSE_INIT) {
                    answerInit(fuse, in, init);
                }
            }
            // Everything else is never answered.
        }
    }
}
