/* Opens a mail file and saves one part with the library: the library side of the
 * save_attachment benchmark. Usage: save_attachment_driver MAILFILE PART TARGET */
#include "vellum16.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s MAILFILE PART TARGET\n", argv[0]);
        return 2;
    }
    int32_t handle = POP3_NEWHANDLE();
    char message[256];
    if (POP3_OPENMAILFILE(handle, argv[1]) != 0) {
        POP3_LASTMSG(message, sizeof message);
        fprintf(stderr, "open: %s\n", message);
        return 1;
    }
    if (POP3_SAVEATTACHEDTO(handle, atoi(argv[2]), argv[3], 1) != 0) {
        POP3_LASTMSG(message, sizeof message);
        fprintf(stderr, "save: %s\n", message);
        return 1;
    }
    POP3_QUIT(handle);
    return 0;
}
