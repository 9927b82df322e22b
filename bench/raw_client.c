/* SPDX-License-Identifier: MIT */
/* The minimal clients the library is held against: the same commands and the same bytes as the
 * library's side (vellum_driver.c), with nothing in between but large recv()s, memchr() and
 * write()/sendfile(). Each mode prints "ns=... hwm_kb=..." (bench_util.h).
 *
 *   raw_client retr PORT NUMBER FILE        USER, PASS, RETR, undo dot-stuffing into FILE, QUIT
 *   raw_client smallretr PORT COUNT DIR     RETR 1..COUNT into DIR/N.eml in one session
 *   raw_client small PORT COUNT BODYFILE    COUNT x (MAIL FROM, RCPT TO, DATA, body + mark)
 *   raw_client send PORT DATAFILE           one mail whose DATA (stuffed, with the mark) is
 *                                           sendfile()d from DATAFILE */
#include "bench_util.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

#define BUF_BYTES (1 << 20)
/* Below this much free room the buffer is compacted before the next recv(). */
#define MIN_ROOM (64 * 1024)

typedef struct {
    int fd;
    char* buf;
    size_t s, e; /* unread bytes are buf[s, e) */
} Conn;

static void fill(Conn* c) {
    if (c->s == c->e) {
        c->s = c->e = 0;
    } else if (BUF_BYTES - c->e < MIN_ROOM) {
        memmove(c->buf, c->buf + c->s, c->e - c->s);
        c->e -= c->s;
        c->s = 0;
    }
    ssize_t n = recv(c->fd, c->buf + c->e, BUF_BYTES - c->e, 0);
    if (n <= 0) {
        fprintf(stderr, "connection closed early\n");
        exit(1);
    }
    c->e += (size_t)n;
}

static void say(Conn* c, const char* text, size_t n) {
    while (n > 0) {
        ssize_t k = send(c->fd, text, n, MSG_NOSIGNAL);
        if (k <= 0) bench_die("send");
        text += k;
        n -= (size_t)k;
    }
}

static void says(Conn* c, const char* text) {
    say(c, text, strlen(text));
}

static void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k <= 0) bench_die("write");
        p += k;
        n -= (size_t)k;
    }
}

/* One POP3 status line; exits unless it is +OK. */
static void pop3_ok(Conn* c, const char* after) {
    for (;;) {
        char* nl = memmem(c->buf + c->s, c->e - c->s, "\r\n", 2);
        if (nl) {
            int ok = c->buf[c->s] == '+';
            c->s = (size_t)(nl + 2 - c->buf);
            if (!ok) {
                fprintf(stderr, "-ERR after %s\n", after);
                exit(1);
            }
            return;
        }
        fill(c);
    }
}

/* One SMTP reply (the last line has a blank after the code); exits unless the code is `want`. */
static void smtp_reply(Conn* c, int want, const char* after) {
    for (;;) {
        char* nl = memmem(c->buf + c->s, c->e - c->s, "\r\n", 2);
        if (!nl) {
            fill(c);
            continue;
        }
        char* line = c->buf + c->s;
        c->s = (size_t)(nl + 2 - c->buf);
        if (nl - line >= 4 && line[3] == '-') continue;
        int code = atoi(line);
        if (code != want) {
            fprintf(stderr, "reply %d after %s\n", code, after);
            exit(1);
        }
        return;
    }
}

/* The multi-line answer up to the "." line into `out`, the stuffed dots dropped in place, so
 * every recv() becomes at most one write(). Base64 has no '.', so memchr() skips whole blocks. */
static void retr_body(Conn* c, int out) {
    int lineStart = 1; /* is buf[s] at the start of a line? */
    for (;;) {
        if (c->s == c->e) {
            fill(c);
            continue;
        }
        char* b = c->buf;
        const size_t base = c->s, e = c->e;
        size_t w = base, from = base, p = base; /* kept bytes so far end at w */
        size_t next = e;                        /* where reading goes on */
        int done = 0, keep = 0;
        while (p < e) {
            char* q = memchr(b + p, '.', e - p);
            if (!q) break;
            size_t i = (size_t)(q - b);
            /* b[i - 1] is never overwritten yet: the kept bytes end at or before i. */
            int atStart = i == base ? lineStart : b[i - 1] == '\n';
            if (!atStart) {
                p = i + 1;
                continue;
            }
            if (w != from) memmove(b + w, b + from, i - from);
            w += i - from;
            from = i;
            if (e - i < 3) { /* the two bytes that tell the end from a stuffed dot are not here */
                keep = 1;
                next = i;
                break;
            }
            if (b[i + 1] == '\r' && b[i + 2] == '\n') {
                done = 1;
                next = i + 3;
                break;
            }
            from = p = i + 1;
        }
        if (!done && !keep) {
            lineStart = b[e - 1] == '\n';
            if (w != from) memmove(b + w, b + from, e - from);
            w += e - from;
        } else if (keep) {
            lineStart = 1;
        }
        write_all(out, b + base, w - base);
        c->s = next;
        if (done) return;
        fill(c);
    }
}

static Conn open_conn(int port) {
    Conn c = {bench_connect(port), malloc(BUF_BYTES), 0, 0};
    if (!c.buf) bench_die("malloc");
    return c;
}

static void pop3_login(Conn* c) {
    pop3_ok(c, "greeting");
    says(c, "USER u\r\n");
    pop3_ok(c, "USER");
    says(c, "PASS p\r\n");
    pop3_ok(c, "PASS");
}

static void pop3_retr(Conn* c, int number, const char* path) {
    char command[64];
    snprintf(command, sizeof command, "RETR %d\r\n", number);
    says(c, command);
    pop3_ok(c, "RETR");
    int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) bench_die(path);
    retr_body(c, out);
    if (close(out) != 0) bench_die("close");
}

static void pop3_quit(Conn* c) {
    says(c, "QUIT\r\n");
    pop3_ok(c, "QUIT");
    close(c->fd);
}

static int retr(int port, int number, const char* path) {
    long long start = bench_now_ns();
    Conn c = open_conn(port);
    pop3_login(&c);
    pop3_retr(&c, number, path);
    pop3_quit(&c);
    bench_report(bench_now_ns() - start);
    return 0;
}

static int smallretr(int port, int count, const char* dir) {
    char path[4096];
    long long start = bench_now_ns();
    Conn c = open_conn(port);
    pop3_login(&c);
    for (int n = 1; n <= count; ++n) {
        snprintf(path, sizeof path, "%s/%d.eml", dir, n);
        pop3_retr(&c, n, path);
    }
    pop3_quit(&c);
    bench_report(bench_now_ns() - start);
    return 0;
}

/* The library's log-in and envelope, byte for byte (the runner compares the sink's records). */
static void smtp_login(Conn* c) {
    smtp_reply(c, 220, "connecting");
    says(c, "HELO client.example\r\n");
    smtp_reply(c, 250, "HELO");
}

static void smtp_envelope(Conn* c) {
    says(c, "MAIL FROM: <bench@client.example>\r\n");
    smtp_reply(c, 250, "MAIL FROM");
    says(c, "RCPT TO: <sink@example.com>\r\n");
    smtp_reply(c, 250, "RCPT TO");
    says(c, "DATA\r\n");
    smtp_reply(c, 354, "DATA");
}

static void smtp_quit(Conn* c) {
    says(c, "QUIT\r\n");
    smtp_reply(c, 221, "QUIT");
    close(c->fd);
}

/* The body as it goes on the wire: dots doubled at line starts, then the end-of-data mark. Made
 * before the clock starts: a minimal client would have it ready. */
static char* wire_body(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    if (!f) bench_die(path);
    static char body[1 << 16];
    size_t n = fread(body, 1, sizeof body, f);
    fclose(f);
    char* wire = malloc(2 * n + 8);
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        if (body[i] == '.' && (i == 0 || body[i - 1] == '\n')) wire[w++] = '.';
        wire[w++] = body[i];
    }
    memcpy(wire + w, "\r\n.\r\n", 5);
    *length = w + 5;
    return wire;
}

static int small(int port, int count, const char* bodyFile) {
    size_t length;
    char* wire = wire_body(bodyFile, &length);
    long long start = bench_now_ns();
    Conn c = open_conn(port);
    smtp_login(&c);
    for (int i = 0; i < count; ++i) {
        smtp_envelope(&c);
        say(&c, wire, length);
        smtp_reply(&c, 250, "end of data");
    }
    smtp_quit(&c);
    bench_report(bench_now_ns() - start);
    return 0;
}

static int send_file(int port, const char* dataFile) {
    long long start = bench_now_ns();
    int fd = open(dataFile, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) bench_die(dataFile);
    Conn c = open_conn(port);
    smtp_login(&c);
    smtp_envelope(&c);
    off_t offset = 0;
    while (offset < st.st_size) {
        ssize_t k = sendfile(c.fd, fd, &offset, (size_t)(st.st_size - offset));
        if (k <= 0) bench_die("sendfile");
    }
    close(fd);
    smtp_reply(&c, 250, "end of data");
    smtp_quit(&c);
    bench_report(bench_now_ns() - start);
    return 0;
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (argc == 5 && strcmp(mode, "retr") == 0) return retr(atoi(argv[2]), atoi(argv[3]), argv[4]);
    if (argc == 5 && strcmp(mode, "smallretr") == 0)
        return smallretr(atoi(argv[2]), atoi(argv[3]), argv[4]);
    if (argc == 5 && strcmp(mode, "small") == 0)
        return small(atoi(argv[2]), atoi(argv[3]), argv[4]);
    if (argc == 4 && strcmp(mode, "send") == 0) return send_file(atoi(argv[2]), argv[3]);
    fprintf(stderr, "usage: see the top of raw_client.c\n");
    return 2;
}
