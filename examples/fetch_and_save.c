/* SPDX-License-Identifier: MIT */
/* Fetches one message by POP3 and saves each of its parts.
 *
 *   fetch_and_save HOST PORT USER PASSWORD [NUMBER [FOLDER]]
 *
 * Logs in (USER, PASS), asks for the number of messages (STAT), retrieves message NUMBER (1 when
 * not given) into the session's stored message, lists its parts and saves each into FOLDER (the
 * current folder when not given): a part under its own name, one without a name as part-N.
 * Existing files are not replaced. When a step fails it prints the step, the code and the last
 * message, and exits 1; it exits 2 on a wrong command line.
 *
 * Build: cc fetch_and_save.c $(pkg-config --cflags --libs vellum16) -o fetch_and_save */
#define _POSIX_C_SOURCE 200809L /* chdir */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vellum16.h"

/* Prints why `step` failed: the number of the last message's code, then its text a line at a
 * time (after a refusal it holds every reply of the call, the refusal last). */
static int Failed(const char* step) {
    char message[256];
    POP3_LASTMSG(message, (int32_t)sizeof message);
    fflush(stdout); /* what was printed before comes first */
    fprintf(stderr, "%s failed, code %ld:\n", step, (long)SMTP_LASTCODE());
    if (message[0] == '\0') fprintf(stderr, "  (no message)\n");
    for (const char* line = message; *line != '\0';) {
        size_t length = strcspn(line, "\r\n");
        fprintf(stderr, "  %.*s\n", (int)length, line);
        line += length;
        line += strspn(line, "\r\n");
    }
    return 1;
}

static long Number(const char* text, long low, long high) {
    char* end = NULL;
    long n = strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && n >= low && n <= high ? n : -1;
}

/* Lists and saves the parts of the stored message; 0 when every part was saved. */
static int SaveParts(int32_t pop) {
    int32_t parts = POP3_GETATTACHCOUNT(pop);
    if (parts < 1) return Failed("POP3_GETATTACHCOUNT");
    for (int32_t part = 1; part <= parts; ++part) {
        char type[128], name[256];
        if (POP3_GETATTACHEDTYPE(pop, part, type, (int32_t)sizeof type, 0) == -1)
            return Failed("POP3_GETATTACHEDTYPE");
        /* The name is the type's name parameter, else the disposition's filename. */
        if (POP3_GETATTACHEDNAME(pop, part, name, (int32_t)sizeof name, 0) == -1)
            return Failed("POP3_GETATTACHEDNAME");
        if (name[0] == '\0' &&
            POP3_GETDISPOSITIONFNAME(pop, part, name, (int32_t)sizeof name, 0) == -1)
            return Failed("POP3_GETDISPOSITIONFNAME");
        /* An empty name saves under the part's own, which the library keeps to a plain name in
         * the current folder (no path, no dot-file). */
        char own[32] = "";
        const char* target = "";
        if (name[0] == '\0') {
            snprintf(own, sizeof own, "part-%ld", (long)part);
            target = own;
        }
        printf("part %ld: %s, %s\n", (long)part, type, name[0] != '\0' ? name : own);
        if (POP3_SAVEATTACHEDTO(pop, part, target, 0 /* do not replace */) != 0)
            return Failed("POP3_SAVEATTACHEDTO");
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 5 || argc > 7) {
        fprintf(stderr, "usage: %s HOST PORT USER PASSWORD [NUMBER [FOLDER]]\n", argv[0]);
        return 2;
    }
    long port = Number(argv[2], 1, 65535);
    long number = argc > 5 ? Number(argv[5], 1, INT32_MAX) : 1;
    if (port == -1 || number == -1) {
        fprintf(stderr, "not a port or message number: %s\n", port == -1 ? argv[2] : argv[5]);
        return 2;
    }
    if (argc > 6 && chdir(argv[6]) != 0) {
        perror(argv[6]);
        return 2;
    }

    int32_t pop = POP3_NEWHANDLE();
    if (pop == -1) return Failed("POP3_NEWHANDLE");
    int rc = 1;
    if (POP3_LOGINPORT(pop, argv[1], (int32_t)port, argv[3], argv[4]) != 0) {
        Failed("POP3_LOGINPORT");
    } else {
        int32_t count = POP3_MAILSTATUS(pop);
        int32_t size = -1;
        if (count == -1) {
            Failed("POP3_MAILSTATUS");
        } else if (number > count) {
            fprintf(stderr, "there is no message %ld: the mailbox holds %ld\n", number,
                    (long)count);
        } else if ((size = POP3_RETRIEVEMAIL(pop, (int32_t)number)) == -1) {
            Failed("POP3_RETRIEVEMAIL");
        } else {
            printf("message %ld of %ld, %ld bytes\n", number, (long)count, (long)size);
            rc = SaveParts(pop);
        }
    }
    /* QUIT ends the session whatever happened; a failed QUIT after a good run still counts. */
    if (POP3_QUIT(pop) != 0 && rc == 0) rc = Failed("POP3_QUIT");
    return rc;
}
