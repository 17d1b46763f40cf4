#include "guardian.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t pidGuardian = -1;
int fdGuardian = -1;
const char kPortAtZero = 'Z';

[[noreturn]] void guard(int fd, void (*pfnRescue)()) {
    // Ctrl-C and a closed terminal reach the whole process group: the guardian must outlast
    // nozw, which handles them itself.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, SIG_DFL);
    sigset_t stNone;
    sigemptyset(&stNone);
    sigprocmask(SIG_SETMASK, &stNone, nullptr);
    // Nothing of nozw's stays open here, the port least of all: its claim must end with nozw.
    int fdNull = open("/dev/null", O_RDWR);
    dup2(fdNull, STDIN_FILENO);
    dup2(fdNull, STDOUT_FILENO);
    dup2(fd, 3);
    close_range(4, ~0U, 0);
    if (fdNull > 3)
        close(fdNull);

    char c = 0;
    ssize_t n;
    do
        n = read(3, &c, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1 || c != kPortAtZero)
        pfnRescue();
    _exit(0);
}

} // namespace

bool guardianStart(void (*pfnRescue)()) {
    int afd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afd) != 0)
        return false;
    pid_t pid = fork();
    if (pid < 0) {
        int iErr = errno;
        close(afd[0]);
        close(afd[1]);
        errno = iErr;
        return false;
    }
    if (pid == 0)
        guard(afd[1], pfnRescue);
    close(afd[1]);
    pidGuardian = pid;
    fdGuardian = afd[0];
    return true;
}

void guardianRelease() {
    if (pidGuardian < 0)
        return;
    // A guardian that is gone already (a SIGTERM to the whole group) is no failure: nozw has
    // set the port to 0 itself.
    (void)send(fdGuardian, &kPortAtZero, 1, MSG_NOSIGNAL);
    close(fdGuardian);
    while (waitpid(pidGuardian, nullptr, 0) < 0 && errno == EINTR) {
    }
    pidGuardian = -1;
    fdGuardian = -1;
}
