/* A fast SMTP sink for the sending benchmark: answers every command at once and swallows DATA in
 * large reads until the end-of-data mark, so the receiving side is never the bottleneck.
 *
 *   send_sink PORTFILE     listens on 127.0.0.1 (any free port), writes the port to PORTFILE,
 *                          serves one connection after another until it is killed.
 *
 * After each message it prints the number of DATA bytes it took (mark included) to stdout. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#define READ_BYTES (1 << 20)

static char buffer[READ_BYTES];

static int say(int fd, const char* text) {
    size_t n = strlen(text);
    return send(fd, text, n, MSG_NOSIGNAL) == (ssize_t)n ? 0 : -1;
}

/* Serves one connection. Commands are short; leftovers after a line are kept in `line`. */
static void serve(int fd) {
    char line[8192];
    size_t have = 0;
    if (say(fd, "220 sink ready\r\n") != 0) return;
    for (;;) {
        char* end;
        while ((end = memmem(line, have, "\r\n", 2)) == NULL) {
            if (have == sizeof line) have = 0; /* absurd line: forget it */
            ssize_t n = recv(fd, line + have, sizeof line - have, 0);
            if (n <= 0) return;
            have += (size_t)n;
        }
        size_t length = (size_t)(end - line) + 2;
        int data = strncasecmp(line, "DATA", 4) == 0;
        int quit = strncasecmp(line, "QUIT", 4) == 0;
        int ehlo = strncasecmp(line, "EHLO", 4) == 0;
        memmove(line, line + length, have - length);
        have -= length;
        if (quit) {
            say(fd, "221 bye\r\n");
            return;
        }
        if (!data) {
            if (say(fd, ehlo ? "250-sink\r\n250 8BITMIME\r\n" : "250 ok\r\n") != 0) return;
            continue;
        }
        if (say(fd, "354 go ahead\r\n") != 0) return;
        /* Swallow up to CR LF "." CR LF; the last 4 bytes seen carry a mark cut between reads. */
        char tail[5] = {0};
        size_t tailLen = 0;
        unsigned long long total = 0;
        int done = 0;
        /* Bytes that came with the DATA command's packet first. */
        size_t startLen = have;
        memcpy(buffer, line, have);
        have = 0;
        size_t n = startLen;
        for (;;) {
            if (n > 0) {
                total += n;
                char probe[8];
                size_t head = n < 4 ? n : 4;
                memcpy(probe, tail, tailLen);
                memcpy(probe + tailLen, buffer, head);
                if (memmem(probe, tailLen + head, "\r\n.\r\n", 5) ||
                    memmem(buffer, n, "\r\n.\r\n", 5))
                    done = 1;
                if (n >= 4) {
                    memcpy(tail, buffer + n - 4, 4);
                    tailLen = 4;
                } else {
                    size_t keep = tailLen + n > 4 ? 4 - n : tailLen;
                    memmove(tail, tail + tailLen - keep, keep);
                    memcpy(tail + keep, buffer, n);
                    tailLen = keep + n;
                }
            }
            if (done) break;
            ssize_t got = recv(fd, buffer, READ_BYTES, 0);
            if (got <= 0) return;
            n = (size_t)got;
        }
        printf("%llu\n", total);
        fflush(stdout);
        if (say(fd, "250 swallowed\r\n") != 0) return;
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: send_sink PORTFILE\n");
        return 2;
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, (struct sockaddr*)&address, &len) != 0) {
        perror("send_sink");
        return 1;
    }
    FILE* portFile = fopen(argv[1], "w");
    if (!portFile) return 1;
    fprintf(portFile, "%d\n", ntohs(address.sin_port));
    fclose(portFile);
    for (;;) {
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        serve(fd);
        close(fd);
    }
}
