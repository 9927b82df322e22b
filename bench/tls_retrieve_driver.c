/* SPDX-License-Identifier: MIT */
/* Logs in over POP3S (TLS from the first byte), trusting CA_FILE, and retrieves one message into
 * a file: the library side of the TLS retrieval benchmark.
 *
 *   tls_retrieve_driver PORT CA_FILE NUMBER TARGET */
#include "vellum16.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s PORT CA_FILE NUMBER TARGET\n", argv[0]);
        return 2;
    }
    char message[256];
    int32_t handle = POP3_NEWHANDLE();
    if (SMTP_SETCAFILE(argv[2]) != 0 ||
        POP3_LOGINSECURE(handle, "localhost", atoi(argv[1]), 3, "", "u", "p") != 0) {
        POP3_LASTMSG(message, sizeof message);
        fprintf(stderr, "login: %s\n", message);
        return 1;
    }
    int32_t bytes = POP3_RETRIEVEINTOFILE(handle, atoi(argv[3]), argv[4], 1);
    if (bytes < 0) {
        POP3_LASTMSG(message, sizeof message);
        fprintf(stderr, "retrieve: %s\n", message);
        return 1;
    }
    POP3_QUIT(handle);
    printf("%ld\n", (long)bytes);
    return 0;
}
