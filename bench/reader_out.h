// SPDX-License-Identifier: MIT
/* What the reading programs (vellum_driver read, gmime_reader) write of each mail file, so the
 * runner can check their outputs alike: a line per file ("mail", the file, its subject), a line
 * per part ("part", type, name, bytes read, their FNV-1a hash); tabs and line breaks in texts
 * as spaces. The list of files is read once, before the clock starts. */
#ifndef READER_OUT_H
#define READER_OUT_H

#include "bench_util.h"

#include <stdint.h>

#define READER_HASH_START 0xcbf29ce484222325ULL

static inline uint64_t reader_hash(uint64_t hash, const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        hash ^= (unsigned char)bytes[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

static inline void reader_out_text(FILE* out, const char* text) {
    for (; *text != '\0'; ++text)
        fputc(*text == '\t' || *text == '\r' || *text == '\n' ? ' ' : *text, out);
}

static inline void reader_out_mail(FILE* out, const char* file, const char* subject) {
    if (out == NULL) return;
    fprintf(out, "mail\t%s\t", file);
    reader_out_text(out, subject ? subject : "");
    fputc('\n', out);
}

static inline void reader_out_part(FILE* out, const char* type, const char* name, long long bytes,
                                   uint64_t hash) {
    if (out == NULL) return;
    fputs("part\t", out);
    reader_out_text(out, type ? type : "");
    fputc('\t', out);
    reader_out_text(out, name ? name : "");
    fprintf(out, "\t%lld\t%016llx\n", bytes, (unsigned long long)hash);
}

/* The file names of LIST, one a line, as a null-ended array. */
static inline char** reader_load_list(const char* list) {
    FILE* f = fopen(list, "r");
    if (!f) bench_die(list);
    size_t count = 0, room = 256;
    char** files = malloc(room * sizeof *files);
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0') continue;
        if (count + 1 >= room) files = realloc(files, (room *= 2) * sizeof *files);
        files[count++] = strdup(line);
    }
    fclose(f);
    files[count] = NULL;
    return files;
}

#endif
