/* Sends one mail with one attachment through libvellum16 with SMTP_SENDMAIL.
 *
 *   send_driver PORT FILE     prints the last message and exits 0 when the mail was accepted. */
#include "vellum16.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: send_driver PORT FILE\n");
        return 2;
    }
    char msg[512];
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", atoi(argv[1]), "Bench Sender", "bench",
                                   "client.example");
    if (h <= 0) {
        SMTP_LASTMSG(msg, sizeof msg);
        fprintf(stderr, "login failed: %s\n", msg);
        return 1;
    }
    int32_t rc = SMTP_SENDMAIL(h, "sink@example.com", "", "", "benchmark", "attached\r\n",
                               argv[2], NULL);
    SMTP_LASTMSG(msg, sizeof msg);
    SMTP_QUIT(h);
    if (rc != 0) {
        fprintf(stderr, "send failed: %s\n", msg);
        return 1;
    }
    return 0;
}
