// SPDX-License-Identifier: MIT
// The writer of retrieved answers: every byte in order, small runs held until a block is full,
// the last run written at once, views taken beyond its room kept in order.
#include "support/temp_dir.h"

#include "pop3/answer_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using vellum::CAnswerWriter;
using vellum::CProgress;
using vellum::test::TempDir;

namespace {

struct Target {
    TempDir dir;
    std::string path = (dir / "answer").string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string block;
    CProgress progress;
    ~Target() { ::close(fd); }

    off_t Size() const {
        struct stat info {};
        ::fstat(fd, &info);
        return info.st_size;
    }
    std::string Contents() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

} // namespace

TEST(AnswerWriter, SmallRunsWaitForABlockAndTheLastRunGoesAtOnce) {
    Target t;
    CAnswerWriter writer(t.fd, nullptr, t.block, t.progress);
    std::string expected;
    // A trickle: each run is a segment of a slow server, its views gone after RunEnd.
    for (int run = 0; run < 100; ++run) {
        std::string segment = "line " + std::to_string(run) + std::string(90, 'x') + "\r\n";
        segment += std::string("\0nul", 4);
        ASSERT_TRUE(writer(segment));
        expected += segment;
        writer.RunEnd(false);
        segment.assign(segment.size(), '#'); // the receive buffer is reused
    }
    EXPECT_EQ(t.Size(), 0) << "small runs are gathered, not written one by one";
    std::string last = "the end\r\n";
    ASSERT_TRUE(writer(last));
    expected += last;
    writer.RunEnd(true);
    EXPECT_FALSE(writer.Failed());
    EXPECT_EQ(writer.Written(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(t.Contents(), expected);
}

TEST(AnswerWriter, ManyPiecesAndLargeRunsKeepTheirOrder) {
    Target t;
    CAnswerWriter writer(t.fd, nullptr, t.block, t.progress);
    std::string expected;
    std::string run;
    // More pieces than the writer holds views for, in one run, then runs past a block.
    for (int i = 0; i < 300; ++i)
        run += "piece " + std::to_string(i) + "\r\n";
    for (std::size_t at = 0; at < run.size(); at += 7) {
        ASSERT_TRUE(writer(std::string_view(run).substr(at, 7)));
    }
    expected += run;
    writer.RunEnd(false);
    const std::string large(CAnswerWriter::kBlock + 123, 'L');
    ASSERT_TRUE(writer(large));
    expected += large;
    writer.RunEnd(false);
    EXPECT_EQ(t.Size(), static_cast<off_t>(expected.size())) << "a large run goes out as it lies";
    writer.RunEnd(true);
    EXPECT_EQ(t.Contents(), expected);
}

TEST(AnswerWriter, AFailedWriteRefusesTheRest) {
    Target t;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]); // nobody reads: the write fails with EPIPE
    auto* previous = ::signal(SIGPIPE, SIG_IGN);
    CAnswerWriter writer(pipeEnds[1], nullptr, t.block, t.progress);
    EXPECT_TRUE(writer("text\r\n"));
    writer.RunEnd(true);
    EXPECT_TRUE(writer.Failed());
    EXPECT_FALSE(writer("more\r\n"));
    ::close(pipeEnds[1]);
    ::signal(SIGPIPE, previous);
}
