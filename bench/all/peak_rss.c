/* Runs a program (a CGI program, its request on standard input and its
   variables in the environment) and prints its peak resident memory in KiB
   on standard error as "peak_rss_kib=N status=S"; the program's output goes
   to standard output. Linux carries a process's resident size across exec
   into the peak it reports, so this runner is small on purpose: what it
   adds (about a MiB) is in every figure alike, the floor's too.

     peak_rss PROGRAM [ARG...] */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: peak_rss PROGRAM [ARG...]\n");
        return 2;
    }
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[1], argv + 1);
        perror("peak_rss: exec");
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        perror("peak_rss");
        return 1;
    }
    fprintf(stderr, "peak_rss_kib=%ld status=%d\n", usage.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}
