/* SPDX-License-Identifier: MIT */
/* An SMTP sink fast enough never to be what a benchmark measures: answers every command at once
 * and swallows DATA in large reads, finding the end-of-data mark with memchr() (Base64 has no
 * '.'). A session is received straight into one memory buffer, so nothing is copied or written
 * while the client is being timed; the runner checks and compares the recorded sessions.
 * One connection at a time, until killed.
 *
 *   smtp_sink PORTFILE DUMPDIR     writes its port to PORTFILE; after the Nth connection has
 *                                  ended, all it received is in DUMPDIR/N.raw (written under
 *                                  another name first, so the file is complete once it is seen). */
#include "bench_util.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>

/* Address space only: pages are taken as a session grows and are kept for the next one. */
#define SESSION_BYTES (4ULL << 30)
#define RECV_BYTES (8 << 20)

static char* buf;
static size_t s, e; /* the whole session is buf[0, e); unread bytes are buf[s, e) */

static int say(int fd, const char* text) {
    size_t n = strlen(text);
    return send(fd, text, n, MSG_NOSIGNAL) == (ssize_t)n ? 0 : -1;
}

static int fill(int fd) {
    size_t room = SESSION_BYTES - e;
    if (room == 0) return -1;
    ssize_t n = recv(fd, buf + e, room < RECV_BYTES ? room : RECV_BYTES, 0);
    if (n <= 0) return -1;
    e += (size_t)n;
    return 0;
}

/* Up to and with the mark CR LF "." CR LF. At DATA the two bytes before s are the command's
 * own CR LF, so a message that is only the "." line is found too. */
static int swallow(int fd) {
    size_t scan = s;
    for (;;) {
        char* q = memchr(buf + scan, '.', e - scan);
        if (q) {
            size_t i = (size_t)(q - buf);
            if (i + 2 < e) {
                if (buf[i - 2] == '\r' && buf[i - 1] == '\n' && buf[i + 1] == '\r' &&
                    buf[i + 2] == '\n') {
                    s = i + 3;
                    return 0;
                }
                scan = i + 1;
                continue;
            }
            scan = i;
        } else {
            scan = e;
        }
        if (fill(fd) != 0) return -1;
    }
}

static void serve(int fd) {
    s = e = 0;
    if (say(fd, "220 sink ready\r\n") != 0) return;
    for (;;) {
        char* end = memmem(buf + s, e - s, "\r\n", 2);
        if (!end) {
            if (fill(fd) != 0) return;
            continue;
        }
        const char* line = buf + s;
        s = (size_t)(end + 2 - buf);
        if (strncasecmp(line, "QUIT", 4) == 0) {
            say(fd, "221 bye\r\n");
            return;
        }
        if (strncasecmp(line, "DATA", 4) != 0) {
            int ehlo = strncasecmp(line, "EHLO", 4) == 0;
            if (say(fd, ehlo ? "250-sink\r\n250 8BITMIME\r\n" : "250 ok\r\n") != 0) return;
            continue;
        }
        if (say(fd, "354 go ahead\r\n") != 0 || swallow(fd) != 0 ||
            say(fd, "250 swallowed\r\n") != 0)
            return;
    }
}

static void dump(const char* dir, unsigned long n) {
    char tmp[4096], path[4096];
    snprintf(tmp, sizeof tmp, "%s/%lu.part", dir, n);
    snprintf(path, sizeof path, "%s/%lu.raw", dir, n);
    int out = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) bench_die(tmp);
    for (size_t done = 0; done < e;) {
        ssize_t k = write(out, buf + done, e - done);
        if (k <= 0) bench_die(tmp);
        done += (size_t)k;
    }
    if (close(out) != 0 || rename(tmp, path) != 0) bench_die(path);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: smtp_sink PORTFILE DUMPDIR\n");
        return 2;
    }
    buf = mmap(NULL, SESSION_BYTES, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (buf == MAP_FAILED) bench_die("mmap");
    int listener = bench_listen(argv[1]);
    for (unsigned long n = 1;; ++n) {
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serve(fd);
        close(fd);
        dump(argv[2], n);
    }
}
