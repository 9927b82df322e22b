// SPDX-License-Identifier: MIT
// A mail server played from the fuzzer's bytes inside the fuzzer's own process.
//
// The script is the input cut at kPieceSeparator bytes: the first piece is the greeting, and each
// command line the client sends (and the lone "." that ends its message data) is answered with
// the next piece. The session engine's socket calls are linked to wrappers (ld --wrap, see
// CMakeLists.txt): Connect hands the client one end of a socket pair, and before the client
// reads, the server takes what the client sent and writes its answers. When the client is about
// to wait for more than the script gave, the server closes its side, so the client sees the end
// of the connection at once: no thread, no time-out, the same run for the same input. The file
// also gives the session fuzzers their one LLVMFuzzerInitialize.
#pragma once

#include <string_view>

namespace vellum::fuzz {

// ASCII's record separator: rare in real replies, easy for the fuzzer to insert.
constexpr char kPieceSeparator = '\x1E';

// The script for the connections the client makes from now on; every connection takes the
// next unused piece as its greeting.
void StartScript(std::string_view script);
// Closes the server side and forgets the script.
void EndScript();

} // namespace vellum::fuzz
