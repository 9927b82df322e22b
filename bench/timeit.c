/* SPDX-License-Identifier: MIT */
/* Runs one command and reports how long it took and what it used, for any contender alike
 * (library driver, raw client, curl, cp, ...).
 *
 *   timeit [-c CPU] REPORT COMMAND [ARG...]
 *
 * writes "wall_ns user_us sys_us maxrss_kb status" to REPORT; -c runs the command on that CPU
 * only. Nanosecond wall time around fork/exec/wait4; this program is small, so the maxrss the
 * kernel carries over from it into the child is small too. */
#include "bench_util.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>

int main(int argc, char** argv) {
    int cpu = -1;
    if (argc > 2 && strcmp(argv[1], "-c") == 0) {
        cpu = atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: timeit [-c CPU] REPORT COMMAND [ARG...]\n");
        return 2;
    }
    long long start = bench_now_ns();
    pid_t pid = fork();
    if (pid < 0) bench_die("fork");
    if (pid == 0) {
        if (cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) bench_die("sched_setaffinity");
        }
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) != pid) bench_die("wait4");
    long long wall = bench_now_ns() - start;
    FILE* f = fopen(argv[1], "w");
    if (!f) bench_die(argv[1]);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    fprintf(f, "%lld %lld %lld %ld %d\n", wall,
            (long long)ru.ru_utime.tv_sec * 1000000 + ru.ru_utime.tv_usec,
            (long long)ru.ru_stime.tv_sec * 1000000 + ru.ru_stime.tv_usec, ru.ru_maxrss, code);
    fclose(f);
    return code;
}
