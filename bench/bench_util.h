// SPDX-License-Identifier: MIT
/* Shared by the benchmark's C programs: a monotonic clock, the process's own peak resident set,
 * the report line the runner reads, and the loopback connection every client makes. */
#ifndef BENCH_UTIL_H
#define BENCH_UTIL_H

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static inline long long bench_now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* VmHWM rather than getrusage(): ru_maxrss also counts the memory of the image before exec (the
 * forking parent's), which would swamp a figure of a few MiB. */
static inline long bench_peak_rss_kb(void) {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    if (!f) return -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0) kb = strtol(line + 6, NULL, 10);
    fclose(f);
    return kb;
}

/* The one line on stdout the runner parses: work time and peak RSS. */
static inline void bench_report(long long ns) {
    printf("ns=%lld hwm_kb=%ld\n", ns, bench_peak_rss_kb());
    fflush(stdout);
}

static inline void bench_die(const char* what) {
    perror(what);
    exit(1);
}

/* TCP_NODELAY, as the library sets it, so both sides pay the same for small writes. */
static inline int bench_connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) bench_die("socket");
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) bench_die("connect");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

/* A listening socket on 127.0.0.1 at a free port; the port is written to portFile. */
static inline int bench_listen(const char* portFile) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, (struct sockaddr*)&a, &len) != 0)
        bench_die("listen");
    /* Written under another name first, so a reader never sees half a port. */
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.tmp", portFile);
    FILE* f = fopen(tmp, "w");
    if (!f) bench_die(tmp);
    fprintf(f, "%d\n", ntohs(a.sin_port));
    fclose(f);
    if (rename(tmp, portFile) != 0) bench_die("rename");
    return fd;
}

#endif
