/* SPDX-License-Identifier: MIT */
/* Sends a mail over STARTTLS with AUTH and reads it back over STLS, trusting a given CA.
 *
 *   MAIL_SECRET=... secure_mail_example HOST SMTP_PORT POP3_PORT CA_FILE USER ADDRESS
 *
 * The secret comes from the environment, not the command line, where other users could see it.
 * Prints each step's last message, the TLS in use and the server's capabilities; exits 0 when
 * the mail went out and the mailbox could be read. */
#include <stdio.h>
#include <stdlib.h>

#include "vellum16.h"

static char message[256];

static const char* Last(void) {
    SMTP_LASTMSG(message, sizeof message);
    return message;
}

int main(int argc, char** argv) {
    const char* secret = getenv("MAIL_SECRET");
    if (argc != 7 || secret == NULL) {
        fprintf(stderr, "usage: MAIL_SECRET=... %s HOST SMTP_PORT POP3_PORT CA_FILE USER ADDRESS\n",
                argv[0]);
        return 2;
    }
    const char *host = argv[1], *user = argv[5], *address = argv[6];
    char text[1024];
    if (SMTP_SETCAFILE(argv[4]) != 0) {
        printf("trust: %s\n", Last());
        return 1;
    }
    int32_t smtp =
        SMTP_LOGINSECURE(host, atoi(argv[2]), 2, "Secure Example", user, "client.example");
    if (smtp <= 0) {
        printf("SMTP log-in: %s\n", Last());
        return 1;
    }
    SMTP_GETTLSINFO(smtp, text, sizeof text);
    printf("SMTP over %s\n", text);
    SMTP_GETCAPABILITIES(smtp, text, sizeof text);
    printf("capabilities after STARTTLS:\n%s", text);
    if (SMTP_AUTH(smtp, "", user, secret) != 0) {
        printf("AUTH: %s\n", Last());
        SMTP_QUIT(smtp);
        return 1;
    }
    printf("AUTH: %s", Last());
    int32_t sent = SMTP_SENDMAIL(smtp, address, "", "", "sent over STARTTLS",
                                 "This mail went out over TLS after AUTH.\r\n", "", NULL);
    printf("send: %s", Last());
    SMTP_QUIT(smtp);
    if (sent != 0) return 1;

    int32_t pop = POP3_NEWHANDLE();
    if (POP3_LOGINSECURE(pop, host, atoi(argv[3]), 2, "", user, secret) != 0) {
        printf("POP3 log-in: %s\n", Last());
        POP3_QUIT(pop);
        return 1;
    }
    POP3_GETTLSINFO(pop, text, sizeof text);
    printf("POP3 over %s\n", text);
    printf("messages in the mailbox: %d\n", (int)POP3_MAILSTATUS(pop));
    POP3_QUIT(pop);
    return 0;
}
