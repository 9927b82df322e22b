/* Logs in and retrieves one message into a file with the library: the library side of the
 * retrieval benchmark. Usage: retrieve_driver PORT NUMBER TARGET */
#include "vellum16.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s PORT NUMBER TARGET\n", argv[0]);
        return 2;
    }
    char message[256];
    int32_t handle = POP3_NEWHANDLE();
    if (POP3_LOGINPORT(handle, "127.0.0.1", atoi(argv[1]), "u", "p") != 0) {
        POP3_LASTMSG(message, sizeof message);
        fprintf(stderr, "login: %s\n", message);
        return 1;
    }
    int32_t bytes = POP3_RETRIEVEINTOFILE(handle, atoi(argv[2]), argv[3], 1);
    if (bytes < 0) {
        POP3_LASTMSG(message, sizeof message);
        fprintf(stderr, "retrieve: %s\n", message);
        return 1;
    }
    POP3_QUIT(handle);
    printf("%ld\n", (long)bytes);
    return 0;
}
