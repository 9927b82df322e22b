// SPDX-License-Identifier: MIT
// ThreadSanitizer's defaults for the test program, so that every run of it (ctest or by hand)
// stops at the first report and knows the one report that is not ours. Empty in other builds.
#if defined(__SANITIZE_THREAD__)
#define VELLUM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELLUM_THREAD_SANITIZER 1
#endif
#endif

#ifdef VELLUM_THREAD_SANITIZER
// Visible to the sanitizer's run-time, which looks them up in the program.
#define VELLUM_TSAN_HOOK extern "C" __attribute__((visibility("default"))) const char*

VELLUM_TSAN_HOOK __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1";
}

VELLUM_TSAN_HOOK __tsan_default_suppressions() {
    // tzset() re-reads the zone on every Date line; glibc does it under a lock of its own, which
    // ThreadSanitizer does not see (plain tzset() calls on two threads are reported alike).
    return "race:tzset_internal\n";
}
#endif
