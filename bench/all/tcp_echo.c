/* The loopback TCP floor: an HTTP/1.1 server that answers each POST with
   its own body and does nothing else, in PROCESSES single-threaded
   processes sharing one listening socket (each an epoll loop over its
   kept-alive connections), so that a standalone service can be held against
   the cost of the kernel's loopback and HTTP framing alone. A body above
   MAX_BODY is refused with 413 and the connection closed.

     tcp_echo PORT [PROCESSES]

   Listens on 127.0.0.1:PORT (0: a free port), says where on standard
   error, and serves until SIGTERM, which ends every process. */
#define _GNU_SOURCE
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#define MAX_BODY (64L << 20)
#define MAX_HEAD 16384
#define MAX_PROCESSES 64

struct conn {
    int fd;
    char *buf;
    size_t size, used; /* what has come of the request being read */
};

static void drop(int ep, struct conn *c) {
    epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, NULL);
    close(c->fd);
    free(c->buf);
    free(c);
}

static int send_all(int fd, struct iovec *v, int n) {
    while (n > 0) {
        ssize_t w = writev(fd, v, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            /* The client reads slowly: wait for room. */
            fd_set out;
            FD_ZERO(&out);
            FD_SET(fd, &out);
            select(fd + 1, NULL, &out, NULL, NULL);
            continue;
        }
        if (w <= 0) return -1;
        while (n > 0 && (size_t)w >= v->iov_len) {
            w -= (ssize_t)v->iov_len;
            ++v;
            --n;
        }
        if (n > 0) {
            v->iov_base = (char *)v->iov_base + w;
            v->iov_len -= (size_t)w;
        }
    }
    return 0;
}

/* Answers every whole request in c's buffer: 0, or -1 to close. */
static int answer(struct conn *c) {
    for (;;) {
        char *end = memmem(c->buf, c->used, "\r\n\r\n", 4);
        if (!end) return c->used > MAX_HEAD ? -1 : 0;
        size_t head = (size_t)(end - c->buf) + 4;
        long length = 0;
        for (char *line = memchr(c->buf, '\n', head); line && line < end;
             line = memchr(line + 1, '\n', (size_t)(end - line))) {
            if (strncasecmp(line + 1, "Content-Length:", 15) == 0) length = strtol(line + 16, NULL, 10);
        }
        if (length < 0 || length > MAX_BODY) {
            static const char refused[] =
                "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            struct iovec v = {(void *)refused, sizeof refused - 1};
            send_all(c->fd, &v, 1);
            return -1;
        }
        size_t whole = head + (size_t)length;
        if (c->used < whole) {
            if (c->size < whole) {
                char *grown = realloc(c->buf, whole);
                if (!grown) return -1;
                c->buf = grown;
                c->size = whole;
            }
            return 0;
        }
        char status[160];
        int n = snprintf(
            status, sizeof status,
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: %ld\r\n\r\n",
            length);
        struct iovec v[2] = {{status, (size_t)n}, {c->buf + head, (size_t)length}};
        if (send_all(c->fd, v, 2) != 0) return -1;
        memmove(c->buf, c->buf + whole, c->used - whole);
        c->used -= whole;
    }
}

static void serve(int listener) {
    int ep = epoll_create1(0);
    struct epoll_event ev = {EPOLLIN, {.ptr = NULL}};
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    struct epoll_event ready[64];
    for (;;) {
        int n = epoll_wait(ep, ready, 64, -1);
        for (int i = 0; i < n; ++i) {
            struct conn *c = ready[i].data.ptr;
            if (!c) {
                int fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK);
                if (fd < 0) continue;
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                c = calloc(1, sizeof *c);
                c->fd = fd;
                c->size = 65536;
                c->buf = malloc(c->size);
                struct epoll_event in = {EPOLLIN, {.ptr = c}};
                epoll_ctl(ep, EPOLL_CTL_ADD, fd, &in);
                continue;
            }
            for (;;) {
                if (c->used == c->size) {
                    char *grown = realloc(c->buf, c->size * 2);
                    if (!grown) break;
                    c->buf = grown;
                    c->size *= 2;
                }
                ssize_t r = read(c->fd, c->buf + c->used, c->size - c->used);
                if (r > 0) {
                    c->used += (size_t)r;
                    if (answer(c) != 0) {
                        drop(ep, c);
                        break;
                    }
                    continue;
                }
                if (r < 0 && errno == EAGAIN) break;
                if (r < 0 && errno == EINTR) continue;
                drop(ep, c);
                break;
            }
        }
    }
}

static pid_t workers[MAX_PROCESSES];
static int count;

static void stop(int sig) {
    for (int i = 0; i < count; ++i)
        if (workers[i] > 0) kill(workers[i], sig);
    _exit(0);
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: tcp_echo PORT [PROCESSES]\n");
        return 2;
    }
    int port = atoi(argv[1]);
    count = argc == 3 ? atoi(argv[2]) : 1;
    if (port < 0 || port > 65535 || count < 1 || count > MAX_PROCESSES) {
        fprintf(stderr, "tcp_echo: PORT 0-65535, PROCESSES 1-%d\n", MAX_PROCESSES);
        return 2;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in at = {.sin_family = AF_INET,
                             .sin_port = htons((unsigned short)port),
                             .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t size = sizeof at;
    if (bind(listener, (struct sockaddr *)&at, sizeof at) != 0 || listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, (struct sockaddr *)&at, &size) != 0) {
        perror("tcp_echo: listen");
        return 1;
    }
    fprintf(stderr, "tcp_echo: serving http://127.0.0.1:%d/ in %d processes\n", ntohs(at.sin_port), count);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, stop);
    signal(SIGINT, stop);
    for (int i = 0; i < count; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGTERM, SIG_DFL);
            signal(SIGINT, SIG_DFL);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            serve(listener);
        }
        workers[i] = pid;
    }
    for (;;) pause();
}
