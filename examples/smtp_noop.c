/* SPDX-License-Identifier: MIT */
/* Logs in to an SMTP server, sends NOOP, prints the last message and quits.
 * usage: smtp_noop HOST [PORT] */
#include <stdio.h>
#include <stdlib.h>

#include "vellum16.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s HOST [PORT]\n", argv[0]);
        return 2;
    }
    char message[256];
    int32_t port = argc > 2 ? atoi(argv[2]) : 25;
    int32_t session =
        SMTP_LOGINMAILPORT(argv[1], port, "Example User", "example", "client.example");
    SMTP_LASTMSG(message, sizeof message);
    printf("login: %s", message);
    if (session <= 0) {
        printf("\n");
        return 1;
    }
    int32_t rc = SMTP_NOOP(session);
    SMTP_LASTMSG(message, sizeof message);
    printf("NOOP: %s", message);
    SMTP_QUIT(session);
    SMTP_LASTMSG(message, sizeof message);
    printf("QUIT: %s", message);
    return rc == 0 ? 0 : 1;
}
