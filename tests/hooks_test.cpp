// SPDX-License-Identifier: MIT
// The blocking hook (called while the library waits, may re-enter it) and the ask hook.
#include "support/fake_server.h"
#include "support/library_helpers.h"

#include "core/ask.h"
#include "net/winsock.h"

#include <gtest/gtest.h>

using namespace vellum::test;
using namespace std::chrono_literals;

// Runs NOOP against a server whose replies are scripted in advance, and checks that a hook is
// called during the wait and may end the very session that waits. The TestHook lives in an inner
// block around that one SMTP_NOOP, so the calls that follow run outside its scope. The ask hook
// needs no server and is reached directly through vellum::AskYesNo.
TEST(BlockingHook, CalledWhileWaiting) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").ReadLine().Pause(400ms).Send("250 ok\r\n");
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "", "u", "d");
    ASSERT_GT(h, 0);
    int calls = 0;
    {
        TestHook hook;
        EXPECT_EQ(SMTP_NOOP(h), 0);
        calls = hook.calls;
    }
    EXPECT_GE(calls, 4); // at least every 50 ms during the 400 ms wait
    QuickQuit(h);
}

TEST(BlockingHook, QuitFromTheHookCancelsTheWaitAndFreesLater) {
    TempDir dir;
    ScopedTrace trace(dir / "t.log");
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Silence();
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "", "u", "d");
    ASSERT_GT(h, 0);
    SMTP_SETTIMEOUT(h, 0); // unlimited waits: only the cancel can end the NOOP
    {
        TestHook hook;
        // SMTP_QUIT runs on the handle whose NOOP is still waiting for the silent server. NOOP
        // then returns -1 with WSAEINTR, and afterwards the handle is unknown.
        hook.QuitOnce(h, SMTP_QUIT);
        EXPECT_EQ(SMTP_NOOP(h), -1);
    }
    EXPECT_EQ(vellum::net::WSAGetLastError(), vellum::net::WSAEINTR);
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2000 There is no opened handle");
    std::string log = trace.Close();
    EXPECT_NE(log.find("Cancelled blocking call\n"), std::string::npos);
    EXPECT_NE(log.find("CSmtp::Destroyed\n"), std::string::npos);
}

TEST(AskHook, NoHookMeansNo) {
    EXPECT_FALSE(vellum::AskYesNo("File Exists", "Replace x"));
    struct Seen {
        std::string caption, text;
    } seen;
    SMTP_SETASKHOOK(
        [](const char* caption, const char* text, void* context) -> int32_t {
            auto* s = static_cast<Seen*>(context);
            s->caption = caption;
            s->text = text;
            return 1;
        },
        &seen);
    EXPECT_TRUE(vellum::AskYesNo("File Exists", "Replace x"));
    EXPECT_EQ(seen.caption, "File Exists");
    EXPECT_EQ(seen.text, "Replace x");
    // The library was given the address of the local seen, so the hook comes off before the test
    // returns; the next question is then answered No again.
    SMTP_SETASKHOOK(nullptr, nullptr);
    EXPECT_FALSE(vellum::AskYesNo("File Exists", "Replace x"));
}
