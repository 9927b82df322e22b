// SPDX-License-Identifier: MIT
// The SMTP line and reply readers against a server whose every byte is the fuzzer's: a log-in,
// NOOP, VRFY, EXPN and HELP, a composed mail, a mail written line by line, RSET and QUIT, each
// answered by the next piece of the input (scripted_server.h).
#include "fuzz_support.h"
#include "scripted_server.h"

#include "vellum16.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using namespace vellum::fuzz;

namespace {

// Copy-out calls take buffers of exactly these sizes on the heap, a small one among them.
constexpr int32_t kReplyBuffer = 512;
constexpr int32_t kSmallBuffer = 7;

void CopyReplies(int32_t h) {
    for (int32_t size : {kReplyBuffer, kSmallBuffer}) {
        std::vector<char> buffer(static_cast<std::size_t>(size));
        SMTP_GETREPLY(h, buffer.data(), size);
        SMTP_LASTMSG(buffer.data(), size);
    }
    SMTP_REPLYCODE(h);
}

void Converse(int32_t h) {
    std::vector<char> reply(static_cast<std::size_t>(kReplyBuffer));
    std::vector<char> small(static_cast<std::size_t>(kSmallBuffer));
    SMTP_NOOP(h);
    CopyReplies(h);
    SMTP_VERIFY(h, "postmaster", reply.data(), kReplyBuffer);
    SMTP_EXPAND(h, "staff", small.data(), kSmallBuffer);
    SMTP_HELP(h, "", reply.data(), kReplyBuffer);
    CopyReplies(h);

    // Two To recipients (a bare one and one with a name) and one CC.
    SMTP_SENDMAIL(h, "jane@example.org, \"Doe, John\" <john@example.org>", "cc@example.org", "",
                  "Fuzzed replies", "Hello,\r\nthe body.\r\n.\r\nEnd.\r\n", "", nullptr);
    CopyReplies(h);

    SMTP_SETFROMADDR(h, "<sender@example.org>");
    if (SMTP_INITMAIL(h) == 0 && SMTP_TO(h, "list@example.org") == 0 && SMTP_OPENDATA(h) == 0) {
        SMTP_WRITEDATA(h, "Subject: by hand\r\n\r\n");
        SMTP_WRITERAWDATA(h, ".a line with a leading dot");
        SMTP_CLOSEDATA(h);
    }
    CopyReplies(h);
    SMTP_ABORT(h);
    CopyReplies(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    StartScript(std::string_view(reinterpret_cast<const char*>(data), size));
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", 25, "Fuzz Sender", "fuzz", "client.example.org");
    if (h > 0) {
        Converse(h);
        SMTP_QUIT(h);
    }
    EndScript();
    return 0;
}
