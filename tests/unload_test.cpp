// SPDX-License-Identifier: MIT
// Loading and unloading the shared library: sessions still open are deleted without QUIT and the
// trace log ends with "Trace off". Every import is bound through the ordinal table.
#include "support/fake_server.h"
#include "support/library_helpers.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace vellum::test;

// Loads the shared library by hand and reaches its functions through the ordinal table instead of
// linked names. One test holds the table against the exported symbols; the other leaves sessions
// open, unloads the library, and judges the result from the server's side and the trace file.
TEST(Library, OrdinalTableNamesEveryExport) {
    void* lib = ::dlopen(VELLUM_BINARY_DIR "/libvellum16.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto* table =
        static_cast<const vellum16_ordinal_table*>(::dlsym(lib, "VELLUM16_ORDINAL_TABLE"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->count, static_cast<uint32_t>(VELLUM16_ORDINAL_LIMIT));
// Expanded once per export: the slot must be filled and hold the same address that a lookup by
// name gives.
#define CHECK_ORDINAL(ordinal, name)                                                               \
    EXPECT_NE(table->entries[ordinal], nullptr) << #name;                                          \
    EXPECT_EQ(reinterpret_cast<void*>(table->entries[ordinal]), ::dlsym(lib, #name)) << #name;
    VELLUM16_EXPORTS(CHECK_ORDINAL)
#undef CHECK_ORDINAL
    using Version = int32_t (*)();
    EXPECT_EQ(reinterpret_cast<Version>(table->entries[VELLUM16_ORD_SMTP_VERSION])(), 211);
    EXPECT_EQ(table->entries[0], nullptr);
    EXPECT_EQ(table->entries[61], nullptr);
    ::dlclose(lib);
}

TEST(Library, UnloadDeletesOpenSessionsWithoutQuit) {
    TempDir dir;
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n");
    void* lib = ::dlopen(VELLUM_BINARY_DIR "/libvellum16.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto* table =
        static_cast<const vellum16_ordinal_table*>(::dlsym(lib, "VELLUM16_ORDINAL_TABLE"));
    ASSERT_NE(table, nullptr);
    auto enableLog = reinterpret_cast<int32_t (*)(const char*, int32_t)>(
        table->entries[VELLUM16_ORD_SMTP_ENABLELOG]);
    auto login =
        reinterpret_cast<int32_t (*)(const char*, int32_t, const char*, const char*, const char*)>(
            table->entries[VELLUM16_ORD_SMTP_LOGINMAILPORT]);
    auto newPop3 = reinterpret_cast<int32_t (*)()>(table->entries[VELLUM16_ORD_POP3_NEWHANDLE]);
    ASSERT_EQ(enableLog((dir / "t.log").c_str(), 0), 0);
    ASSERT_GT(login("127.0.0.1", server.Port(), "", "u", "d"), 0);
    // Never connected; it is there so that a POP3 session is open at unload beside the SMTP one.
    ASSERT_GT(newPop3(), 0);
    // Everything checked below happens during this call, so the log is read only afterwards.
    ASSERT_EQ(::dlclose(lib), 0);

    EXPECT_TRUE(server.WaitClosed()); // the session's socket was closed with it
    // An exact match, so a QUIT sent during the unload would fail here.
    EXPECT_EQ(server.Received(), "HELO d\r\n");
    std::string log = ReadFile(dir / "t.log");
    // Keeps size() - 10 from wrapping below zero; "Trace off" and its newline are 10 characters.
    ASSERT_GT(log.size(), 10u);
    EXPECT_EQ(log.substr(log.size() - 10), "Trace off\n");
    std::size_t pop3Gone = log.find("CPop3: Destroyed\n");
    std::size_t smtpGone = log.rfind("CSmtp::Destroyed\n");
    EXPECT_NE(pop3Gone, std::string::npos);
    EXPECT_LT(pop3Gone, smtpGone); // POP3 sessions go first
}
