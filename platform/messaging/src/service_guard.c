/* soapInterface-guard PARENT PROGRAM: what the messaging server spawns in
   place of a stdio service (child_process.cpp says why). It asks to be
   killed when its parent ends, which holds across exec, makes sure that
   parent is still PARENT (it may have ended before the request took
   effect: then nobody would read the answer) and becomes PROGRAM. Fd 3 is
   the server's: closed by the exec, or given the errno of one that failed. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 3) return 127;
    int error = 0;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || fcntl(3, F_SETFD, FD_CLOEXEC) != 0) {
        error = errno;
    } else {
        if (getppid() != (pid_t)strtol(argv[1], NULL, 10)) return 127;
        execv(argv[2], argv + 2);
        error = errno;
    }
    return write(3, &error, sizeof error) == sizeof error ? 127 : 126;
}
