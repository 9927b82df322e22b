/* SPDX-License-Identifier: MIT */
/* Sends one mail with one attachment through libvellum16 over STARTTLS, trusting CA_FILE: the
 * library side of the TLS sending benchmark. With no FILE it logs in and quits only, which shows
 * what the library and OpenSSL hold without a transfer.
 *
 *   tls_send_driver PORT CA_FILE [FILE] */
#include "vellum16.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: tls_send_driver PORT CA_FILE [FILE]\n");
        return 2;
    }
    char msg[512];
    if (SMTP_SETCAFILE(argv[2]) != 0) {
        SMTP_LASTMSG(msg, sizeof msg);
        fprintf(stderr, "trust: %s\n", msg);
        return 1;
    }
    int32_t h =
        SMTP_LOGINSECURE("localhost", atoi(argv[1]), 2, "Bench Sender", "bench", "client.example");
    if (h <= 0) {
        SMTP_LASTMSG(msg, sizeof msg);
        fprintf(stderr, "login failed: %s\n", msg);
        return 1;
    }
    int32_t rc = 0;
    if (argc == 4)
        rc = SMTP_SENDMAIL(h, "sink@example.com", "", "", "benchmark", "attached\r\n", argv[3],
                           NULL);
    SMTP_LASTMSG(msg, sizeof msg);
    SMTP_QUIT(h);
    if (rc != 0) {
        fprintf(stderr, "send failed: %s\n", msg);
        return 1;
    }
    return 0;
}
