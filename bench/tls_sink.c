/* SPDX-License-Identifier: MIT */
/* A fast SMTP sink with STARTTLS for the TLS sending benchmark: EHLO offers STARTTLS, the
 * handshake uses the given certificate, then every command is answered at once and DATA is
 * swallowed in large reads until the end-of-data mark.
 *
 *   tls_sink PORTFILE CERT KEY   listens on 127.0.0.1 (any free port), writes the port to PORTFILE,
 *                                serves one connection after another until it is killed.
 *
 * After each message it prints the number of DATA bytes it took (mark included) to stdout. */
#define _GNU_SOURCE
#include "bench_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

/* Plays the server side of an SMTP session, first in plain text and, after STARTTLS, over TLS on
   the same socket. main loads the certificate, then hands one accepted connection at a time to
   serve, which gathers command lines and answers them through take and say. The message after DATA
   passes through the shared static buffer, so two sessions could not run at once. */
#define READ_BYTES (1 << 20)

static char buffer[READ_BYTES];
static SSL_CTX* context;

/* While ssl is NULL the session is plain text; take and say choose the transport by it on each
   call. */
struct link {
    int fd;
    SSL* ssl;
};

/* Both branches return zero or less at the end of the connection or on an error, so callers need
   one test only. */
static long take(struct link* l, char* into, size_t n) {
    if (l->ssl) return SSL_read(l->ssl, into, (int)n);
    return recv(l->fd, into, n, 0);
}

static int say(struct link* l, const char* text) {
    size_t n = strlen(text);
    if (l->ssl) return SSL_write(l->ssl, text, (int)n) == (int)n ? 0 : -1;
    return send(l->fd, text, n, MSG_NOSIGNAL) == (ssize_t)n ? 0 : -1;
}

static void serve(int fd) {
    struct link l = {fd, NULL};
    char line[8192];
    size_t have = 0;
    if (say(&l, "220 tls sink ready\r\n") != 0) return;
    for (;;) {
        char* end;
        /* Pipelined commands may arrive in one read, so a line already held is served before more
           is received. */
        while ((end = memmem(line, have, "\r\n", 2)) == NULL) {
            if (have == sizeof line) have = 0;
            long n = take(&l, line + have, sizeof line - have);
            if (n <= 0) goto done;
            have += (size_t)n;
        }
        size_t length = (size_t)(end - line) + 2;
        /* The line has no terminating null; its CR LF stops a comparison with a shorter command.
           The flags are taken before memmove overwrites the line. */
        int data = strncasecmp(line, "DATA", 4) == 0;
        int quit = strncasecmp(line, "QUIT", 4) == 0;
        int ehlo = strncasecmp(line, "EHLO", 4) == 0;
        int starttls = strncasecmp(line, "STARTTLS", 8) == 0;
        memmove(line, line + length, have - length);
        have -= length;
        if (quit) {
            say(&l, "221 bye\r\n");
            goto done;
        }
        if (starttls && !l.ssl) {
            if (say(&l, "220 go ahead\r\n") != 0) goto done;
            /* Plain bytes sent behind STARTTLS are dropped, so they can't be taken for commands
               inside the TLS session. */
            have = 0;
            l.ssl = SSL_new(context);
            SSL_set_fd(l.ssl, fd);
            if (SSL_accept(l.ssl) != 1) goto done;
            continue;
        }
        if (!data) {
            const char* answer = !ehlo   ? "250 ok\r\n"
                                 : l.ssl ? "250-sink\r\n250 8BITMIME\r\n"
                                         : "250-sink\r\n250-STARTTLS\r\n250 8BITMIME\r\n";
            if (say(&l, answer) != 0) goto done;
            continue;
        }
        if (say(&l, "354 go ahead\r\n") != 0) goto done;
        char tail[5] = {0};
        size_t tailLen = 0;
        unsigned long long total = 0;
        int finished = 0;
        /* Bytes that came in behind the DATA line are the first piece of the message; n is 0 if
           there were none. */
        size_t n = have;
        memcpy(buffer, line, have);
        have = 0;
        for (;;) {
            if (n > 0) {
                total += n;
                /* A mark split between reads has at most 4 of its 5 bytes on either side, so the
                   old tail plus the new head, 8 bytes at most, shows it. */
                char probe[8];
                size_t head = n < 4 ? n : 4;
                memcpy(probe, tail, tailLen);
                memcpy(probe + tailLen, buffer, head);
                if (memmem(probe, tailLen + head, "\r\n.\r\n", 5) ||
                    memmem(buffer, n, "\r\n.\r\n", 5))
                    finished = 1;
                if (n >= 4) {
                    memcpy(tail, buffer + n - 4, 4);
                    tailLen = 4;
                } else {
                    /* Keeps the last 4 bytes across tiny reads: with 4 held and 1 new, keep is 3,
                       so the oldest byte goes. */
                    size_t keep = tailLen + n > 4 ? 4 - n : tailLen;
                    memmove(tail, tail + tailLen - keep, keep);
                    memcpy(tail + keep, buffer, n);
                    tailLen = keep + n;
                }
            }
            if (finished) break;
            long got = take(&l, buffer, READ_BYTES);
            if (got <= 0) goto done;
            n = (size_t)got;
        }
        printf("%llu\n", total);
        /* Flushed before the reply, so the count is out by the time the client sees its mail
           accepted. */
        fflush(stdout);
        if (say(&l, "250 swallowed\r\n") != 0) goto done;
    }
done:
    /* SSL_free leaves the descriptor open, as SSL_set_fd doesn't hand over its ownership; main
       closes it. */
    if (l.ssl) SSL_free(l.ssl);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: tls_sink PORTFILE CERT KEY\n");
        return 2;
    }
    context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, argv[2]) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, argv[3], SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    int listener = bench_listen(argv[1]);
    for (;;) {
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        serve(fd);
        close(fd);
    }
}
