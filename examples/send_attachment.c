/* SPDX-License-Identifier: MIT */
/* Sends one mail with one attachment, a step at a time, checking every result.
 *
 *   send_attachment HOST PORT SENDER RECIPIENT FILE
 *
 * Logs in as SENDER (user@domain: the greeting, then HELO domain), gives the envelope (MAIL FROM,
 * RCPT TO RECIPIENT), the subject, FILE as the attachment and a short body, and quits. When a step
 * fails it prints the step, the code and the last message, and exits 1; it exits 2 on a wrong
 * command line.
 *
 * Build: cc send_attachment.c $(pkg-config --cflags --libs vellum16) -o send_attachment */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vellum16.h"

/* Prints why `step` failed: the number of the last message's code, then its text a line at a
 * time (after a refusal it holds every reply of the call, the refusal last). */
static int Failed(const char* step) {
    char message[256];
    SMTP_LASTMSG(message, (int32_t)sizeof message);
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

/* The mail of a logged-in session; 0 when every step succeeded. */
static int SendMail(int32_t session, const char* recipient, const char* file) {
    /* Attachments are added before the body: the composed message carries them. */
    if (SMTP_ADDATTACHFILE(session, file, 1 /* application */, "octet-stream", 1 /* Base64 */) != 0)
        return Failed("SMTP_ADDATTACHFILE");
    if (SMTP_INITMAIL(session) != 0) return Failed("SMTP_INITMAIL");
    if (SMTP_TO(session, recipient) != 0) return Failed("SMTP_TO");
    if (SMTP_SUBJECT(session, "The file you asked for") != 0) return Failed("SMTP_SUBJECT");
    /* DATA, the header, the body, the attachment and the end of the data. */
    if (SMTP_MAILBODYTEXT(session, "Here is the file, attached.") != 0)
        return Failed("SMTP_MAILBODYTEXT");
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s HOST PORT SENDER RECIPIENT FILE\n", argv[0]);
        return 2;
    }
    char* end = NULL;
    long port = strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || port < 1 || port > 65535) {
        fprintf(stderr, "not a port: %s\n", argv[2]);
        return 2;
    }
    char user[128];
    const char* at = strchr(argv[3], '@');
    if (at == NULL || at == argv[3] || at[1] == '\0' || (size_t)(at - argv[3]) >= sizeof user) {
        fprintf(stderr, "not a sender (user@domain): %s\n", argv[3]);
        return 2;
    }
    memcpy(user, argv[3], (size_t)(at - argv[3]));
    user[at - argv[3]] = '\0';

    int32_t session = SMTP_LOGINMAILPORT(argv[1], (int32_t)port, "", user, at + 1);
    if (session == -1) return Failed("SMTP_LOGINMAILPORT");
    if (SendMail(session, argv[4], argv[5]) != 0) {
        SMTP_QUIT(session);
        return 1;
    }
    if (SMTP_QUIT(session) != 0) return Failed("SMTP_QUIT");
    printf("sent %s to %s\n", argv[5], argv[4]);
    return 0;
}
