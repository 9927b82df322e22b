// SPDX-License-Identifier: MIT
// The one way the library creates a file it writes (a saved part, a retrieved message): what it
// does with whatever already answers to the name.
#include "core/files.h"
#include "support/library_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vellum {
namespace {

namespace fs = std::filesystem;

mode_t Umask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool Write(const fs::path& path, const std::string& bytes) {
    std::FILE* file = CreateForWriting(path.c_str());
    if (file == nullptr) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

TEST(CreateForWriting, NewAndExistingFiles) {
    test::TempDir dir;
    // A new file: 0666 less the umask.
    ASSERT_TRUE(Write(dir / "new", "abc"));
    EXPECT_EQ(test::ReadFile(dir / "new"), "abc");
    EXPECT_EQ(fs::status(dir / "new").permissions(), static_cast<fs::perms>(0666 & ~Umask()));
    // An existing file is emptied in place: its permissions stay.
    test::WriteFile(dir / "old", "old and longer");
    fs::permissions(dir / "old", static_cast<fs::perms>(0600));
    ASSERT_TRUE(Write(dir / "old", "new"));
    EXPECT_EQ(test::ReadFile(dir / "old"), "new");
    EXPECT_EQ(fs::status(dir / "old").permissions(), static_cast<fs::perms>(0600));
}

// A link at the name is replaced by a file of its own; the file it pointed to is left alone.
TEST(CreateForWriting, LinkAtTheNameIsReplacedNeverWrittenThrough) {
    struct Case {
        const char* name;
        bool pointsToAFile;
    } cases[] = {{"link to a file", true}, {"dangling link", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::create_directory(dir / "elsewhere");
        const fs::path outside = dir / "elsewhere" / "precious";
        if (c.pointsToAFile) test::WriteFile(outside, "keep me");
        fs::create_symlink(outside, dir / "target");
        ASSERT_TRUE(Write(dir / "target", "saved"));
        EXPECT_FALSE(fs::is_symlink(dir / "target"));
        EXPECT_EQ(test::ReadFile(dir / "target"), "saved");
        EXPECT_EQ(fs::exists(outside), c.pointsToAFile);
        if (c.pointsToAFile) {
            EXPECT_EQ(test::ReadFile(outside), "keep me");
        }
    }
}

TEST(CreateForWriting, NamesThatGiveNoFile) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        int error;
    } cases[] = {
        {"FIFO without a reader: at once, not blocking", (dir / "fifo").string(), ENXIO},
        {"directory", dir.Path().string(), EISDIR},
        {"missing folder", (dir / "no" / "file").string(), ENOENT},
        {"empty name", "", ENOENT},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(CreateForWriting(c.path.c_str()), nullptr) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }
    errno = 0;
    EXPECT_EQ(CreateForWriting(nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
} // namespace vellum
