/* The floor of the messaging relay: a CGI program that does only what a
   relay must, with no SOAP at all. It reads the request body, starts the
   stdio echo (RELAY_ECHO), writes the body to it, reads its answer into a
   buffer and sends that back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static int write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int main(void) {
    const char *length_text = getenv("CONTENT_LENGTH");
    long length = length_text ? strtol(length_text, NULL, 10) : 0;
    if (length < 0) length = 0;
    char *body = malloc((size_t)length + 1);
    size_t capacity = (size_t)length + 65536, got = 0;
    char *answer = malloc(capacity);
    if (!body || !answer) return 1;
    size_t have = fread(body, 1, (size_t)length, stdin);

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execl(RELAY_ECHO, RELAY_ECHO, (char *)NULL);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    /* The echo reads all of its input before it answers. */
    write_all(in[1], body, have);
    close(in[1]);
    for (ssize_t r; got < capacity && (r = read(out[0], answer + got, capacity - got)) > 0;) got += (size_t)r;
    close(out[0]);
    waitpid(pid, NULL, 0);
    printf("Status: 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: %zu\r\n\r\n", got);
    fflush(stdout);
    write_all(1, answer, got);
    return 0;
}
