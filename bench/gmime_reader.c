/* SPDX-License-Identifier: MIT */
/* The reading row's peer: GMime 3 reads the same mail files as `vellum_driver read` with every
 * reading option, and writes the same output (reader_out.h). It times its own work like the
 * driver and prints "ns=... hwm_kb=...".
 *
 *   gmime_reader LIST ROUNDS OUT
 *
 * For each file: the decoded subject; for each leaf (depth first, an attached message one
 * leaf): its type, its file name (decoded), and its content decoded from its transfer encoding,
 * text leaves converted from their charset to UTF-8, an attached message as GMime writes it. */
#include "reader_out.h"

#include <fcntl.h>
#include <gmime/gmime.h>

static FILE* out_file;

/* The content of a leaf, as the bytes a reader gets, hashed. */
static void write_leaf(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    char* mime_type = type ? g_mime_content_type_get_mime_type(type) : g_strdup("text/plain");
    const char* name = NULL;
    GByteArray* bytes = g_byte_array_new();
    GMimeStream* sink = g_mime_stream_mem_new_with_byte_array(bytes);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(sink), FALSE);
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner) g_mime_object_write_to_stream(GMIME_OBJECT(inner), NULL, sink);
    } else if (GMIME_IS_PART(object)) {
        GMimePart* part = GMIME_PART(object);
        name = g_mime_part_get_filename(part);
        GMimeDataWrapper* content = g_mime_part_get_content(part);
        if (content) {
            GMimeStream* target = sink;
            GMimeStream* filtered = NULL;
            const char* charset = type ? g_mime_content_type_get_parameter(type, "charset") : NULL;
            if (type && g_mime_content_type_is_type(type, "text", "*")) {
                GMimeFilter* convert =
                    g_mime_filter_charset_new(charset ? charset : "us-ascii", "UTF-8");
                if (convert) {
                    filtered = g_mime_stream_filter_new(sink);
                    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), convert);
                    g_object_unref(convert);
                    target = filtered;
                }
            }
            g_mime_data_wrapper_write_to_stream(content, target);
            if (filtered) {
                g_mime_stream_flush(filtered);
                g_object_unref(filtered);
            }
        }
    }
    g_mime_stream_flush(sink);
    g_object_unref(sink);
    reader_out_part(out_file, mime_type, name, (long long)bytes->len,
                    reader_hash(READER_HASH_START, (const char*)bytes->data, bytes->len));
    g_byte_array_free(bytes, TRUE);
    g_free(mime_type);
}

static void walk(GMimeObject* object) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        int count = g_mime_multipart_get_count(multipart);
        /* A multipart without parts is one leaf, as the library reads it. */
        if (count == 0) write_leaf(object);
        for (int i = 0; i < count; ++i)
            walk(g_mime_multipart_get_part(multipart, i));
        return;
    }
    write_leaf(object);
}

static int read_mail(const char* file) {
    GMimeStream* stream = g_mime_stream_fs_open(file, O_RDONLY, 0644, NULL);
    if (!stream) {
        fprintf(stderr, "cannot open %s\n", file);
        return 1;
    }
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, NULL);
    /* A file GMime makes no message of still has its line. */
    reader_out_mail(out_file, file, message ? g_mime_message_get_subject(message) : "");
    if (message) {
        GMimeObject* body = g_mime_message_get_mime_part(message);
        if (body) walk(body);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: gmime_reader LIST ROUNDS OUT\n");
        return 2;
    }
    char** files = reader_load_list(argv[1]);
    int rounds = atoi(argv[2]);
    long long start = bench_now_ns();
    g_mime_init();
    for (int round = 0; round < rounds; ++round) {
        out_file = round == rounds - 1 ? fopen(argv[3], "w") : NULL;
        if (round == rounds - 1 && out_file == NULL) bench_die(argv[3]);
        for (char** file = files; *file != NULL; ++file)
            if (read_mail(*file) != 0) return 1;
        if (out_file) fclose(out_file);
    }
    g_mime_shutdown();
    bench_report(bench_now_ns() - start);
    return 0;
}
