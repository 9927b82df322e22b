// SPDX-License-Identifier: MIT
// OpenSSL is loaded at the first secure use: in a fresh process without OpenSSL of its own (the
// probe of openssl_probe.c), plain work maps neither libssl nor libcrypto, the first secure call
// maps both, and when they cannot be loaded every secure feature fails cleanly while plain
// sessions go on.
#include "net/openssl_api.h"
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace vellum::test;

namespace {

// What the probe printed for one step.
struct Said {
    std::string step;
    int result = 0;
    std::string mapped; // the OpenSSL files mapped, sorted, joined by ","; "" for none
    std::string message;
};

std::string Sorted(const std::string& list) {
    if (list == "-") return "";
    std::vector<std::string> names;
    std::stringstream in(list);
    for (std::string name; std::getline(in, name, ',');)
        names.push_back(name);
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

// Runs the probe on the built library file with `steps`; `env` is added to its environment.
std::vector<Said> Probe(const std::vector<std::string>& steps,
                        const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {VELLUM_OPENSSL_PROBE, VELLUM16_LIBRARY_FILE};
    args.insert(args.end(), steps.begin(), steps.end());
    ProgramOptions options;
    options.env = env;
    const ProgramRun run = RunProgram(args, options);
    EXPECT_TRUE(run.exited && run.code == 0) << run.code << "\n" << run.out << run.err;
    std::vector<Said> said;
    std::stringstream out(run.out);
    for (std::string line; std::getline(out, line);) {
        Said one;
        std::stringstream fields(line);
        std::string mapped;
        fields >> one.step >> one.result >> mapped;
        one.mapped = Sorted(mapped);
        const std::size_t bar = line.find(" | ");
        if (bar != std::string::npos) one.message = line.substr(bar + 3);
        said.push_back(one);
    }
    EXPECT_EQ(said.size(), steps.size()) << run.out << run.err;
    said.resize(steps.size());
    return said;
}

const std::string kBoth =
    std::string(vellum::net::kLibCrypto) + "," + std::string(vellum::net::kLibSsl);

// A plain SMTP session from greeting to QUIT.
void ScriptPlainSmtp(FakeServer& server) {
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply("221 bye\r\n");
}

// RFC 1939's example: mrose / tanstaaf and this time stamp give c4c9334bac560ecc979e58001b3e22fb.
void ScriptApop(FakeServer& server, const char* answer) {
    server.Send("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n").Reply(answer);
}

std::string Port(const FakeServer& server) {
    return std::to_string(server.Port());
}

} // namespace

TEST(OpenSslLoading, PlainWorkMapsNoOpenSslAndTheFirstSecureCallMapsBoth) {
    FakeServer smtp;
    ScriptPlainSmtp(smtp);
    const std::vector<Said> said =
        Probe({"version", "smtp:" + Port(smtp), "cafile", "version", "unload"});
    EXPECT_EQ(said[0].result, 211);
    EXPECT_EQ(said[0].mapped, "");
    EXPECT_EQ(said[1].result, 0) << said[1].message;
    EXPECT_EQ(said[1].mapped, "");
    EXPECT_EQ(smtp.Received(), "HELO d\r\nQUIT\r\n");
    EXPECT_EQ(said[2].result, 0) << said[2].message;
    EXPECT_EQ(said[2].mapped, kBoth);
    EXPECT_EQ(said[3].mapped, kBoth);
    // The library unloads with its context freed; OpenSSL stays, as it must.
    EXPECT_EQ(said[4].result, 0);
    EXPECT_EQ(said[4].mapped, kBoth);
}

TEST(OpenSslLoading, EachSecureFeatureLoadsOpenSslAtItsFirstUse) {
    FakeServer pop3;
    ScriptApop(pop3, "+OK welcome\r\n");
    struct Row {
        std::string step;
        int result;
        std::string messageStart;
    };
    const Row rows[] = {
        {"cafile", 0, ""},
        // A secure log-in makes sure of TLS before it connects; this one then finds no server.
        {"smtps:" + std::to_string(ClosedPort()), -1, "E2402"},
        // A plain POP3 log-in needs OpenSSL for APOP's digest alone.
        {"apop:" + Port(pop3), 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        const std::vector<Said> said = Probe({"version", row.step});
        EXPECT_EQ(said[0].mapped, "");
        EXPECT_EQ(said[1].result, row.result) << said[1].message;
        EXPECT_EQ(said[1].mapped, kBoth);
        EXPECT_EQ(said[1].message.substr(0, row.messageStart.size()), row.messageStart)
            << said[1].message;
    }
    EXPECT_EQ(pop3.Received(), "APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n");
}

TEST(OpenSslLoading, WhenOpenSslCannotBeLoadedSecureFeaturesFailAndPlainSessionsWork) {
    // A file that is no library, found first under the soname: dlopen fails on it. Either of
    // the two libraries missing fails the same way, naming the one.
    for (const char* broken : {vellum::net::kLibSsl, vellum::net::kLibCrypto}) {
        SCOPED_TRACE(broken);
        TempDir dir;
        WriteFile(dir / broken, "not a library\n");
        const char* inherited = std::getenv("LD_LIBRARY_PATH");
        const std::string path = "LD_LIBRARY_PATH=" + dir.Path().string() +
                                 (inherited ? ":" + std::string(inherited) : "");
        FakeServer smtps; // never reached: nothing is sent without TLS
        FakeServer pop3;
        ScriptApop(pop3, "-ERR [AUTH] no\r\n");
        FakeServer smtp;
        ScriptPlainSmtp(smtp);
        const std::vector<Said> said = Probe(
            {"smtps:" + Port(smtps), "cafile", "apop:" + Port(pop3), "smtp:" + Port(smtp)}, {path});

        const std::string failed = "E2110 Secure connection failed: OpenSSL 3 (" +
                                   std::string(broken) +
                                   ") could not be loaded: " + (dir / broken).string();
        for (const Said& step : {said[0], said[1]}) {
            SCOPED_TRACE(step.step);
            EXPECT_EQ(step.result, -1);
            EXPECT_EQ(step.message.substr(0, failed.size()), failed) << step.message;
            EXPECT_EQ(step.mapped.find(vellum::net::kLibSsl), std::string::npos);
        }
        EXPECT_EQ(smtps.Connections(), 0u);
        // APOP without its digest is refused by the server, as any failed digest is.
        EXPECT_EQ(said[2].result, -1);
        EXPECT_EQ(said[2].message, "E2112 Authentication failed. -ERR [AUTH] no");
        EXPECT_EQ(said[3].result, 0) << said[3].message;
        EXPECT_EQ(smtp.Received(), "HELO d\r\nQUIT\r\n");
    }
}
