/* SPDX-License-Identifier: MIT */
/* A POP3 server fast enough never to be what a benchmark measures. Messages come dot-stuffed
 * and with their "." line already (the runner makes them once), so a RETR is one writev() for a
 * small message and sendfile() for a large one. One connection at a time, until killed.
 *
 *   pop3_server PORTFILE DIR COUNT      serves DIR/1.stuffed .. DIR/COUNT.stuffed as messages
 *                                       1..COUNT to any user; writes its port to PORTFILE. */
#include "bench_util.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>

/* Messages up to this size are held in memory: their RETR is a single system call. */
#define IN_MEMORY_BYTES (1 << 20)

typedef struct {
    char* bytes; /* in memory, or null: served from fd */
    int fd;
    off_t size; /* stuffed size, "." line included */
} Message;

static Message* messages;
static int count;

static int say(int fd, const char* text, size_t n) {
    while (n > 0) {
        ssize_t k = send(fd, text, n, MSG_NOSIGNAL);
        if (k <= 0) return -1;
        text += k;
        n -= (size_t)k;
    }
    return 0;
}

static int says(int fd, const char* text) {
    return say(fd, text, strlen(text));
}

/* Octets as the client will store them: near enough (the stuffed dots are counted too). */
static long long octets(const Message* m) {
    return (long long)m->size - 3;
}

static int retr(int fd, int number) {
    if (number < 1 || number > count) return says(fd, "-ERR no such message\r\n");
    Message* m = &messages[number - 1];
    char status[64];
    int n = snprintf(status, sizeof status, "+OK %lld octets\r\n", octets(m));
    if (m->bytes) {
        struct iovec v[2] = {{status, (size_t)n}, {m->bytes, (size_t)m->size}};
        size_t want = (size_t)n + (size_t)m->size;
        ssize_t k = writev(fd, v, 2);
        if (k < 0) return -1;
        if ((size_t)k == want) return 0;
        /* A short write: finish by hand (only when the socket buffer is full). */
        size_t done = (size_t)k;
        if (done < (size_t)n) {
            if (say(fd, status + done, (size_t)n - done) != 0) return -1;
            done = (size_t)n;
        }
        return say(fd, m->bytes + (done - (size_t)n), want - done);
    }
    if (say(fd, status, (size_t)n) != 0) return -1;
    off_t offset = 0;
    while (offset < m->size) {
        ssize_t k = sendfile(fd, m->fd, &offset, (size_t)(m->size - offset));
        if (k <= 0) return -1;
    }
    return 0;
}

static void serve(int fd) {
    char line[4096];
    size_t have = 0;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (says(fd, "+OK fast POP3 ready\r\n") != 0) return;
    for (;;) {
        char* end;
        while ((end = memmem(line, have, "\r\n", 2)) == NULL) {
            if (have == sizeof line) have = 0; /* absurd line: forget it */
            ssize_t n = recv(fd, line + have, sizeof line - have, 0);
            if (n <= 0) return;
            have += (size_t)n;
        }
        *end = '\0';
        size_t length = (size_t)(end - line) + 2;
        char command[4096];
        memcpy(command, line, length - 1);
        memmove(line, line + length, have - length);
        have -= length;
        const char* arg = strchr(command, ' ');
        int number = arg ? atoi(arg + 1) : 0;
        int rc;
        char reply[128];
        if (strncasecmp(command, "RETR", 4) == 0) {
            rc = retr(fd, number);
        } else if (strncasecmp(command, "QUIT", 4) == 0) {
            says(fd, "+OK bye\r\n");
            return;
        } else if (strncasecmp(command, "STAT", 4) == 0) {
            long long total = 0;
            for (int i = 0; i < count; ++i)
                total += octets(&messages[i]);
            snprintf(reply, sizeof reply, "+OK %d %lld\r\n", count, total);
            rc = says(fd, reply);
        } else if (strncasecmp(command, "LIST", 4) == 0 && arg) {
            if (number < 1 || number > count)
                rc = says(fd, "-ERR no such message\r\n");
            else {
                snprintf(reply, sizeof reply, "+OK %d %lld\r\n", number,
                         octets(&messages[number - 1]));
                rc = says(fd, reply);
            }
        } else if (strncasecmp(command, "LIST", 4) == 0) {
            snprintf(reply, sizeof reply, "+OK %d messages\r\n", count);
            rc = says(fd, reply);
            for (int i = 0; i < count && rc == 0; ++i) {
                snprintf(reply, sizeof reply, "%d %lld\r\n", i + 1, octets(&messages[i]));
                rc = says(fd, reply);
            }
            if (rc == 0) rc = says(fd, ".\r\n");
        } else if (strncasecmp(command, "CAPA", 4) == 0) {
            rc = says(fd, "+OK\r\nUSER\r\n.\r\n");
        } else if (strncasecmp(command, "USER", 4) == 0 || strncasecmp(command, "PASS", 4) == 0 ||
                   strncasecmp(command, "NOOP", 4) == 0 || strncasecmp(command, "RSET", 4) == 0) {
            rc = says(fd, "+OK\r\n");
        } else {
            rc = says(fd, "-ERR unknown command\r\n");
        }
        if (rc != 0) return;
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: pop3_server PORTFILE DIR COUNT\n");
        return 2;
    }
    count = atoi(argv[3]);
    messages = calloc((size_t)count, sizeof *messages);
    for (int i = 0; i < count; ++i) {
        char path[4096];
        snprintf(path, sizeof path, "%s/%d.stuffed", argv[2], i + 1);
        int fd = open(path, O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) bench_die(path);
        messages[i].size = st.st_size;
        messages[i].fd = fd;
        if (st.st_size <= IN_MEMORY_BYTES) {
            messages[i].bytes = malloc((size_t)st.st_size);
            if (read(fd, messages[i].bytes, (size_t)st.st_size) != st.st_size) bench_die(path);
            close(fd);
            messages[i].fd = -1;
        }
    }
    int listener = bench_listen(argv[1]);
    for (;;) {
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        serve(fd);
        close(fd);
    }
}
