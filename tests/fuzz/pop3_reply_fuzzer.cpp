// SPDX-License-Identifier: MIT
// The POP3 reply reader and the retrieval stream against a server whose every byte is the
// fuzzer's: USER/PASS, STAT, LIST, LIST n, RETR into the stored message (then a few of its
// queries), RETR into a file, TOP, LAST, DELE, NOOP, RSET, a second log-in on a new connection and
// QUIT, each answered by the next piece of the input (scripted_server.h).
#include "fuzz_support.h"
#include "scripted_server.h"

#include "vellum16.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace vellum::fuzz;

namespace {

constexpr int32_t kBuffer = 512;
constexpr int32_t kSmallBuffer = 7;

void CopyResults(int32_t h) {
    for (int32_t size : {kBuffer, kSmallBuffer}) {
        std::vector<char> buffer(static_cast<std::size_t>(size));
        POP3_GETRESULTS(h, buffer.data(), size);
        POP3_GETREPLY(h, buffer.data(), size);
        POP3_LASTMSG(buffer.data(), size);
    }
    POP3_RESULTSSIZE(h);
}

// A few queries of the retrieved message: the reader's own fuzzer covers the rest.
void LookAtStoredMessage(int32_t h) {
    std::vector<char> buffer(static_cast<std::size_t>(kBuffer));
    POP3_GETMAILSUBJECT(h, buffer.data(), kBuffer, 0);
    POP3_GETMAILHEADER(h, buffer.data(), kBuffer, 0);
    int32_t parts = POP3_GETATTACHCOUNT(h);
    POP3_GETATTACHEDTYPE(h, parts, buffer.data(), kBuffer, 0);
    if (POP3_OPENATTACHED(h, parts) == 0) {
        while (POP3_READATTACHED(h, buffer.data(), kBuffer) > 0) {
        }
    }
}

void Converse(int32_t h, const std::string& retrieved) {
    POP3_MAILSTATUS(h);
    POP3_LISTMAILS(h);
    CopyResults(h);
    POP3_GETMAILSIZE(h, 1);
    if (POP3_RETRIEVEMAIL(h, 1) > 0) LookAtStoredMessage(h);
    CopyResults(h);
    POP3_RETRIEVEINTOFILE(h, 2, retrieved.c_str(), 1);
    if (POP3_QUICKSCANMAIL(h, 1) > 0) LookAtStoredMessage(h);
    POP3_LASTMAILREAD(h);
    POP3_DELETEMAIL(h, 1);
    POP3_NOOP(h);
    POP3_RESETMAIL(h);
    CopyResults(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static PrivateFolder folder("vellum-fuzz-pop3");
    static const std::string retrieved = folder.File("retrieved.eml");
    StartScript(std::string_view(reinterpret_cast<const char*>(data), size));
    int32_t h = POP3_NEWHANDLE();
    if (POP3_LOGINPORT(h, "127.0.0.1", 110, "joe", "secret") == 0) {
        Converse(h, retrieved);
        // Logging in again drops the first connection; the script goes on on the second.
        if (POP3_LOGINPORT(h, "127.0.0.1", 110, "joe", "secret") == 0) POP3_MAILSTATUS(h);
    }
    POP3_QUIT(h);
    EndScript();
    folder.Clear();
    return 0;
}
