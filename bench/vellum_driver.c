/* SPDX-License-Identifier: MIT */
/* The library's side of every benchmark row. Each mode times its own work (from the first
 * library call to the last) and prints "ns=... hwm_kb=..." (bench_util.h).
 *
 *   vellum_driver retr PORT NUMBER FILE        POP3_LOGINPORT, POP3_RETRIEVEINTOFILE, POP3_QUIT
 *   vellum_driver smallretr PORT COUNT DIR     one session, RETR 1..COUNT into DIR/N.eml
 *   vellum_driver small PORT COUNT BODYFILE    one SMTP session, COUNT mails of the body
 *   vellum_driver save MAILFILE PART TARGET    POP3_OPENMAILFILE, POP3_SAVEATTACHEDTO
 *   vellum_driver send PORT FILE               SMTP_LOGINMAILPORT, SMTP_SENDMAIL, SMTP_QUIT
 *   vellum_driver read FLAGS LIST ROUNDS OUT   every mail file named in LIST, ROUNDS times, read
 *                                              with POP3_SETREADOPTIONS(FLAGS): its subject and,
 *                                              for each part, type, name and read bytes; what
 *                                              the last round read goes to OUT (reader_out.h)
 *
 * With VELLUM_BENCH_HOOK=1 in the environment a progress hook is set first (it only counts its
 * calls), so its cost shows beside the runs without. */
#include "bench_util.h"

#include "reader_out.h"
#include "vellum16.h"

static int fail(const char* what, int pop3) {
    char message[256];
    if (pop3)
        POP3_LASTMSG(message, sizeof message);
    else
        SMTP_LASTMSG(message, sizeof message);
    fprintf(stderr, "%s: %s\n", what, message);
    return 1;
}

static int retr(int port, int number, const char* target) {
    long long start = bench_now_ns();
    int32_t h = POP3_NEWHANDLE();
    if (POP3_LOGINPORT(h, "127.0.0.1", port, "u", "p") != 0) return fail("login", 1);
    if (POP3_RETRIEVEINTOFILE(h, number, target, 1) < 0) return fail("retrieve", 1);
    POP3_QUIT(h);
    bench_report(bench_now_ns() - start);
    return 0;
}

/* Into named files, one per message, as the raw client does: the stored-message form would
 * also scan every message, which the raw client has no counterpart for. */
static int smallretr(int port, int count, const char* dir) {
    char path[4096];
    long long start = bench_now_ns();
    int32_t h = POP3_NEWHANDLE();
    if (POP3_LOGINPORT(h, "127.0.0.1", port, "u", "p") != 0) return fail("login", 1);
    for (int n = 1; n <= count; ++n) {
        snprintf(path, sizeof path, "%s/%d.eml", dir, n);
        if (POP3_RETRIEVEINTOFILE(h, n, path, 1) < 0) return fail("retrieve", 1);
    }
    POP3_QUIT(h);
    bench_report(bench_now_ns() - start);
    return 0;
}

static char* slurp(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) bench_die(path);
    static char text[1 << 16];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    return text;
}

/* The caller-written form (MAIL FROM, RCPT TO, DATA, the body, end of data) sends exactly the
 * commands and bytes of the raw client; SMTP_SENDMAIL would compose a header of its own. */
static int small(int port, int count, const char* bodyFile) {
    const char* body = slurp(bodyFile);
    long long start = bench_now_ns();
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", port, "Bench Sender", "bench", "client.example");
    if (h <= 0) return fail("login", 0);
    for (int i = 0; i < count; ++i) {
        if (SMTP_INITMAIL(h) != 0) return fail("MAIL FROM", 0);
        if (SMTP_TO(h, "sink@example.com") != 0) return fail("RCPT TO", 0);
        if (SMTP_OPENDATA(h) != 0) return fail("DATA", 0);
        if (SMTP_WRITEDATA(h, body) != 0) return fail("write", 0);
        if (SMTP_CLOSEDATA(h) != 0) return fail("end of data", 0);
    }
    SMTP_QUIT(h);
    bench_report(bench_now_ns() - start);
    return 0;
}

static int save(const char* mailFile, int part, const char* target) {
    long long start = bench_now_ns();
    int32_t h = POP3_NEWHANDLE();
    if (POP3_OPENMAILFILE(h, mailFile) != 0) return fail("open", 1);
    if (POP3_SAVEATTACHEDTO(h, part, target, 1) != 0) return fail("save", 1);
    POP3_QUIT(h);
    bench_report(bench_now_ns() - start);
    return 0;
}

static int send_attachment(int port, const char* file) {
    long long start = bench_now_ns();
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", port, "Bench Sender", "bench", "client.example");
    if (h <= 0) return fail("login", 0);
    if (SMTP_SENDMAIL(h, "sink@example.com", "", "", "benchmark", "attached\r\n", file, NULL) != 0)
        return fail("send", 0);
    SMTP_QUIT(h);
    bench_report(bench_now_ns() - start);
    return 0;
}

/* One mail file: its subject, then each part as reader_out.h writes it. */
static int read_mail(int32_t h, const char* file, FILE* out) {
    static char text[1 << 16];
    char type[256], name[1024];
    if (POP3_OPENMAILFILE(h, file) != 0) return fail(file, 1);
    POP3_GETMAILSUBJECT(h, text, sizeof text, 0);
    reader_out_mail(out, file, text);
    int32_t parts = POP3_GETATTACHCOUNT(h);
    for (int32_t part = 1; part <= parts; ++part) {
        POP3_GETATTACHEDTYPE(h, part, type, sizeof type, 0);
        POP3_GETDISPOSITIONFNAME(h, part, name, sizeof name, 0);
        if (name[0] == '\0') POP3_GETATTACHEDNAME(h, part, name, sizeof name, 0);
        uint64_t hash = READER_HASH_START;
        long long bytes = 0;
        if (POP3_OPENATTACHED(h, part) == 0) {
            for (int32_t n; (n = POP3_READATTACHED(h, text, (int32_t)sizeof text - 1)) > 0;) {
                hash = reader_hash(hash, text, (size_t)n);
                bytes += n;
            }
        }
        reader_out_part(out, type, name, bytes, hash);
    }
    return 0;
}

static int read_files(int flags, const char* list, int rounds, const char* outFile) {
    char** files = reader_load_list(list);
    long long start = bench_now_ns();
    int32_t h = POP3_NEWHANDLE();
    POP3_SETREADOPTIONS(h, flags);
    for (int round = 0; round < rounds; ++round) {
        FILE* out = round == rounds - 1 ? fopen(outFile, "w") : NULL;
        if (round == rounds - 1 && out == NULL) bench_die(outFile);
        for (char** file = files; *file != NULL; ++file)
            if (read_mail(h, *file, out) != 0) return 1;
        if (out != NULL) fclose(out);
    }
    POP3_QUIT(h);
    bench_report(bench_now_ns() - start);
    return 0;
}

static long long g_progressCalls;

static void count_progress(int64_t done, int64_t total, void* context) {
    (void)done;
    (void)total;
    (void)context;
    ++g_progressCalls;
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    const char* hook = getenv("VELLUM_BENCH_HOOK");
    if (hook != NULL && strcmp(hook, "1") == 0) SMTP_SETPROGRESSHOOK(count_progress, NULL);
    if (argc == 5 && strcmp(mode, "retr") == 0) return retr(atoi(argv[2]), atoi(argv[3]), argv[4]);
    if (argc == 5 && strcmp(mode, "smallretr") == 0)
        return smallretr(atoi(argv[2]), atoi(argv[3]), argv[4]);
    if (argc == 5 && strcmp(mode, "small") == 0)
        return small(atoi(argv[2]), atoi(argv[3]), argv[4]);
    if (argc == 5 && strcmp(mode, "save") == 0) return save(argv[2], atoi(argv[3]), argv[4]);
    if (argc == 4 && strcmp(mode, "send") == 0) return send_attachment(atoi(argv[2]), argv[3]);
    if (argc == 6 && strcmp(mode, "read") == 0)
        return read_files(atoi(argv[2]), argv[3], atoi(argv[4]), argv[5]);
    fprintf(stderr, "usage: see the top of vellum_driver.c\n");
    return 2;
}
