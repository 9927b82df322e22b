// POP3 session and stored-message corner cases found in review: the trace of a session's end,
// and what the reader gives back around it.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/pop3_fake.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellum::test;

namespace {

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// A session forgets its stored message once, before it says it is destroyed; nothing of the
// object runs after that line but the connection engine's own end.
TEST(Pop3Review, SessionEndForgetsTheStoredMessageOnce) {
    TempDir dir;
    WriteFile(dir / "m.eml", "From: a\r\n\r\nbody\r\n");
    ScopedTrace trace(dir / "t.log");
    int32_t h = POP3_NEWHANDLE();
    ASSERT_EQ(POP3_OPENMAILFILE(h, (dir / "m.eml").c_str()), 0);
    const std::string close = "CPop3::Close Reset internal buffers and attached files\n";
    ASSERT_EQ(POP3_QUIT(h), 0);
    const std::string log = trace.Close();
    const std::size_t destroyed = log.find("CPop3: Destroyed\n");
    ASSERT_NE(destroyed, std::string::npos);
    EXPECT_EQ(log.find(close, destroyed), std::string::npos) << log;
    EXPECT_EQ(Count(log.substr(log.find("CSmtp::Quit\n")), close), 1u) << log;
}
