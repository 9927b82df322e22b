// SPDX-License-Identifier: MIT
// A program that links no OpenSSL: it loads the library file, takes the steps it is given and says
// after each which OpenSSL libraries are mapped (openssl_loading_test.cpp runs it).
//
//   vellum_openssl_probe LIBRARY STEP...
//     version        SMTP_VERSION()
//     cafile         SMTP_SETCAFILE("")
//     smtps:PORT     SMTP_LOGINSECURE to 127.0.0.1:PORT, TLS from the first byte
//     smtp:PORT      SMTP_LOGINMAILPORT to 127.0.0.1:PORT, then SMTP_QUIT
//     apop:PORT      POP3_LOGINSECURE to 127.0.0.1:PORT, plain, APOP as mrose / tanstaaf
//     unload         dlclose of the library
// Each step prints "STEP RESULT MAPPED | LAST MESSAGE" (its first line), MAPPED being the OpenSSL
// files in /proc/self/maps ("libcrypto.so.3,libssl.so.3", or "-").
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void* library;

static void* Function(const char* name) {
    void* found = dlsym(library, name);
    if (found == NULL) {
        fprintf(stderr, "no %s in the library\n", name);
        exit(3);
    }
    return found;
}

// The OpenSSL files mapped, each once, in the order first met.
static void Mapped(char* out, size_t size) {
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[4096];
    out[0] = '\0';
    while (maps != NULL && fgets(line, sizeof line, maps) != NULL) {
        const char* slash = strrchr(line, '/');
        if (slash == NULL) continue;
        char name[256];
        snprintf(name, sizeof name, "%s", slash + 1);
        name[strcspn(name, "\n")] = '\0';
        if (strncmp(name, "libssl", 6) != 0 && strncmp(name, "libcrypto", 9) != 0) continue;
        if (strstr(out, name) != NULL) continue;
        if (out[0] != '\0') strncat(out, ",", size - strlen(out) - 1);
        strncat(out, name, size - strlen(out) - 1);
    }
    if (maps != NULL) fclose(maps);
    if (out[0] == '\0') snprintf(out, size, "-");
}

static void LastMsg(char* out, int32_t size) {
    if (library == NULL) {
        out[0] = '\0';
        return;
    }
    int32_t (*lastMsg)(char*, int32_t) = (int32_t(*)(char*, int32_t))Function("SMTP_LASTMSG");
    lastMsg(out, size);
    out[strcspn(out, "\r\n")] = '\0'; // one line each
}

static int32_t Step(const char* step) {
    const char* colon = strchr(step, ':');
    const int32_t port = colon ? (int32_t)atoi(colon + 1) : 0;
    if (strcmp(step, "version") == 0) {
        int32_t (*version)(void) = (int32_t(*)(void))Function("SMTP_VERSION");
        return version();
    }
    if (strcmp(step, "cafile") == 0) {
        int32_t (*setCaFile)(const char*) = (int32_t(*)(const char*))Function("SMTP_SETCAFILE");
        return setCaFile("");
    }
    if (strncmp(step, "smtps:", 6) == 0) {
        int32_t (*login)(const char*, int32_t, int32_t, const char*, const char*, const char*) =
            (int32_t(*)(const char*, int32_t, int32_t, const char*, const char*,
                        const char*))Function("SMTP_LOGINSECURE");
        return login("127.0.0.1", port, 3, "", "u", "d");
    }
    if (strncmp(step, "smtp:", 5) == 0) {
        int32_t (*login)(const char*, int32_t, const char*, const char*, const char*) =
            (int32_t(*)(const char*, int32_t, const char*, const char*, const char*))Function(
                "SMTP_LOGINMAILPORT");
        int32_t (*quit)(int32_t) = (int32_t(*)(int32_t))Function("SMTP_QUIT");
        const int32_t handle = login("127.0.0.1", port, "", "u", "d");
        return handle > 0 ? quit(handle) : handle;
    }
    if (strncmp(step, "apop:", 5) == 0) {
        int32_t (*newHandle)(void) = (int32_t(*)(void))Function("POP3_NEWHANDLE");
        int32_t (*login)(int32_t, const char*, int32_t, int32_t, const char*, const char*,
                         const char*) =
            (int32_t(*)(int32_t, const char*, int32_t, int32_t, const char*, const char*,
                        const char*))Function("POP3_LOGINSECURE");
        return login(newHandle(), "127.0.0.1", port, 0, "APOP", "mrose", "tanstaaf");
    }
    if (strcmp(step, "unload") == 0) {
        const int closed = dlclose(library);
        library = NULL;
        return closed;
    }
    fprintf(stderr, "unknown step %s\n", step);
    exit(2);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: vellum_openssl_probe LIBRARY STEP...\n");
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    for (int i = 2; i < argc; ++i) {
        const int32_t result = Step(argv[i]);
        char mapped[512];
        char message[512];
        Mapped(mapped, sizeof mapped);
        LastMsg(message, (int32_t)sizeof message);
        printf("%s %d %s | %s\n", argv[i], (int)result, mapped, message);
    }
    return 0;
}
