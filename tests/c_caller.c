/* SPDX-License-Identifier: MIT */
/* A C program that knows the library only through vellum16.h: it keeps the header plain C
 * (built as C11, warnings as errors) and c_caller_test.cpp runs it against the fake server.
 *
 *   vellum_c_caller PORT ATTACHMENT
 *
 * Logs in on 127.0.0.1:PORT, sends one mail with the file ATTACHMENT attached, checks the result
 * and the last message of every step, and quits. Exits 0 when all were as expected, 1 (with
 * the step and what it got on stderr) when one was not, 2 on a wrong command line. */
#include "vellum16.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

_Static_assert(VELLUM16_ORD_SMTP_NOOP == 14 && VELLUM16_ORD_SMTP_LOGINSECURE == 35 &&
                   VELLUM16_ORD_POP3_GETTLSINFO == 96 && VELLUM16_ORD_POP3_SETREADOPTIONS == 97 &&
                   VELLUM16_ORDINAL_LIMIT == 98,
               "the ordinals are fixed: callers bind by them");

static char lastMessage[256];

static const char* LastMessage(void) {
    SMTP_LASTMSG(lastMessage, (int32_t)sizeof lastMessage);
    return lastMessage;
}

static int Failed(const char* step, int32_t result) {
    fprintf(stderr, "%s gave %ld; last message \"%s\"\n", step, (long)result, LastMessage());
    return 1;
}

static int LastMessageIs(const char* step, const char* expected) {
    if (strcmp(LastMessage(), expected) == 0) return 1;
    fprintf(stderr, "%s: last message \"%s\", not \"%s\"\n", step, lastMessage, expected);
    return 0;
}

/* The mail of the session, from the date to the last message's copy-out; 0 when all went as
 * expected. */
static int SendMail(int32_t session, const char* attachment) {
    /* A fixed date, so that the test knows every byte of the message. */
    int32_t rc = SMTP_DATE(session, "Tue, 5 Mar 1996 14:03:09 +0100");
    if (rc != 0) return Failed("SMTP_DATE", rc);
    rc = SMTP_SENDMAIL(session, "Bob <bob@x.org>", "", "", "Notes", "See the notes.", attachment,
                       NULL);
    if (rc != 0) return Failed("SMTP_SENDMAIL", rc);
    /* One call, four commands: the last message holds every reply of the call. */
    if (!LastMessageIs("SMTP_SENDMAIL", "I2105 250 sender ok\r\n250 rcpt ok\r\n"
                                        "354 go ahead\r\n250 queued\r\n"))
        return 1;

    /* The copy-out rule as a C caller meets it: "I2105" and a zero fit six characters; the
     * result counts what was left out. */
    char small[6];
    const int32_t leftOut = (int32_t)strlen(lastMessage) - 5;
    rc = SMTP_LASTMSG(small, (int32_t)sizeof small);
    if (rc != leftOut || strcmp(small, "I2105") != 0) {
        fprintf(stderr, "SMTP_LASTMSG into 6 characters gave %ld and \"%s\"\n", (long)rc, small);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT ATTACHMENT\n", argv[0]);
        return 2;
    }
    char* end = NULL;
    long port = strtol(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || port < 1 || port > 65535) {
        fprintf(stderr, "not a port: %s\n", argv[1]);
        return 2;
    }

    int32_t session =
        SMTP_LOGINMAILPORT("127.0.0.1", (int32_t)port, "Jane Doe", "jane", "client.example");
    if (session <= 0) return Failed("SMTP_LOGINMAILPORT", session);
    if (!LastMessageIs("SMTP_LOGINMAILPORT", "I2105 220 fake\r\n250 hello\r\n") ||
        SendMail(session, argv[2]) != 0) {
        /* Ended all the same, without waiting for a server that may not answer any more. */
        SMTP_SETTIMEOUT(session, 0);
        SMTP_QUIT(session);
        return 1;
    }
    int32_t rc = SMTP_QUIT(session);
    if (rc != 0) return Failed("SMTP_QUIT", rc);
    if (!LastMessageIs("SMTP_QUIT", "I2105 221 bye\r\n")) return 1;
    return 0;
}
