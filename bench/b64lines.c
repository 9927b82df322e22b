/* SPDX-License-Identifier: MIT */
/* Makes the large test contents quickly (Python's line-wrapping Base64 is far too slow for a
 * 1 GiB message): Base64 in 76-character lines on stdout.
 *
 *   b64lines [--lf] < BYTES                     encodes stdin
 *   b64lines [--lf] --random COUNT SEED [RAW]   encodes COUNT pseudo-random bytes, also written
 *                                               raw to the file RAW when given
 * Lines end with CR LF, or LF with --lf. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* 57 bytes are 19 groups of three, giving 19 * 4 = 76 characters. Being a multiple of 3, it
   confines '=' padding to the last line. */
#define LINE_BYTES 57
/* A block holds whole lines, 57 * 16384 = 933888 bytes, so a full block never cuts a line short. */
#define BLOCK_LINES 16384

static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* Seeded once from SEED, so the same seed and count repeat the same bytes on a given machine. */
static uint64_t state;
static uint64_t next_random(void) { /* splitmix64 */
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

/* A short write ends the program with status 1, so callers have nothing to check. */
static void put(const char* p, size_t n, FILE* f) {
    if (fwrite(p, 1, n, f) != n) {
        perror("b64lines");
        exit(1);
    }
}

int main(int argc, char** argv) {
    int lf = 0, arg = 1;
    if (arg < argc && strcmp(argv[arg], "--lf") == 0) lf = 1, ++arg;
    long long remaining = -1; /* -1: read stdin */
    FILE* raw = NULL;
    if (arg < argc && strcmp(argv[arg], "--random") == 0) {
        /* The count includes --random itself, so 3 means COUNT and SEED are both there. */
        if (argc - arg < 3) {
            fprintf(stderr, "usage: see the top of b64lines.c\n");
            return 2;
        }
        remaining = atoll(argv[arg + 1]);
        state = strtoull(argv[arg + 2], NULL, 10);
        if (argc - arg > 3 && !(raw = fopen(argv[arg + 3], "wb"))) {
            perror(argv[arg + 3]);
            return 1;
        }
    }
    static unsigned char in[LINE_BYTES * BLOCK_LINES + 8];
    /* Each line takes at most 19 * 4 + 2 = 78 characters, CR LF included. */
    static char out[(LINE_BYTES / 3 * 4 + 2) * BLOCK_LINES + 8];
    for (;;) {
        size_t n;
        if (remaining < 0) {
            /* fread() keeps reading until the block is full, even from a pipe, so only end of
               input or an error shortens it. */
            n = fread(in, 1, sizeof in - 8, stdin);
        } else {
            n = remaining < (long long)(sizeof in - 8) ? (size_t)remaining : sizeof in - 8;
            for (size_t i = 0; i < n; i += 8) {
                /* Words are stored whole in native byte order; with n = 10 the second fills in[8]
                   to in[15], and the last six bytes are ignored. */
                uint64_t r = next_random();
                memcpy(in + i, &r, 8);
            }
            remaining -= (long long)n;
            if (raw) put((const char*)in, n, raw);
        }
        /* Empty input writes nothing, not even a line ending. */
        if (n == 0) break;
        char* o = out;
        for (size_t line = 0; line < n; line += LINE_BYTES) {
            size_t end = line + LINE_BYTES < n ? line + LINE_BYTES : n;
            size_t i = line;
            for (; i + 3 <= end; i += 3) {
                uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
                *o++ = alphabet[v >> 18];
                *o++ = alphabet[(v >> 12) & 63];
                *o++ = alphabet[(v >> 6) & 63];
                *o++ = alphabet[v & 63];
            }
            /* One byte left over: 0x4D gives indexes 19 and 16, so "TQ==". */
            if (end - i == 1) {
                uint32_t v = (uint32_t)in[i] << 16;
                *o++ = alphabet[v >> 18];
                *o++ = alphabet[(v >> 12) & 63];
                *o++ = '=';
                *o++ = '=';
            } else if (end - i == 2) {
                /* Two bytes left over: 0x4D 0x61 gives 19, 22 and 4, so "TWE=". */
                uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8;
                *o++ = alphabet[v >> 18];
                *o++ = alphabet[(v >> 12) & 63];
                *o++ = alphabet[(v >> 6) & 63];
                *o++ = '=';
            }
            if (!lf) *o++ = '\r';
            *o++ = '\n';
        }
        put(out, (size_t)(o - out), stdout);
        if (remaining == 0 || (remaining < 0 && feof(stdin))) break;
    }
    /* Buffered bytes may reach the file only here, so a full disk can first show up at the close. */
    if (raw && fclose(raw) != 0) {
        perror("b64lines");
        return 1;
    }
    return fclose(stdout) == 0 ? 0 : 1;
}
