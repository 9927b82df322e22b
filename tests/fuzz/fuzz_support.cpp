// SPDX-License-Identifier: MIT
#include "fuzz_support.h"

#include "vellum16.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

namespace vellum::fuzz {
namespace {

// Helpers the fuzz targets share: scratch folders, whole-file reads and writes, cutting of the
// input, and the stop on a broken property. Both ways of emptying a folder go through one removal
// routine. Set-up failures abort, so a run never goes on without its files, while a file that
// cannot be opened for reading just gives no bytes. The pieces cut from an input are views into
// it, so the input must outlive them.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path); // what cannot go now goes with the folder at exit
    // Zero keeps nftw walking; any other value would end the walk at this entry.
    return 0;
}

// With `itself` false the folder stays for the next run. FTW_PHYS keeps the walk from following
// symbolic links out of the folder.
void RemoveBelow(const std::string& folder, bool itself) {
    // Depth first, so folders are empty by the time they are removed.
    if (itself) {
        ::nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + std::string(name);
        if (entry->d_type == DT_DIR)
            ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        else
            ::unlink(path.c_str());
    }
    ::closedir(dir);
}

} // namespace

PrivateFolder::PrivateFolder(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so the string holds the
    // real path afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + tag + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    m_path = pattern;
}

PrivateFolder::~PrivateFolder() {
    RemoveBelow(m_path, true);
}

void PrivateFolder::Clear() const {
    RemoveBelow(m_path, false);
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fclose(file);
}

std::string ReadFile(const std::string& path) {
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.append(block, got);
    std::fclose(file);
    return bytes;
}

std::vector<std::string_view> SplitAt(std::string_view input, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        std::size_t at = input.find(separator);
        // Without a further separator `at` is npos and substr takes the rest. A separator at the
        // end therefore gives a last, empty piece.
        pieces.push_back(input.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        input.remove_prefix(at + 1);
    }
}

std::vector<std::size_t> CutPoints(uint32_t seed, std::size_t size, std::size_t most) {
    std::vector<std::size_t> cuts;
    if (size < 2) return cuts;
    uint64_t state = seed;
    for (std::size_t i = 0; i < most; ++i) {
        // splitmix64: every seed gives its own well-spread positions.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // For size 5, z % 4 is 0..3, so the cut falls on 1..4 and never at either end.
        cuts.push_back(1 + static_cast<std::size_t>(z % (size - 1)));
    }
    std::sort(cuts.begin(), cuts.end());
    // unique drops only neighbouring duplicates, hence the sort first. Size 2 always leaves the
    // single cut 1.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

void TraceWhenAsked() {
    const char* file = std::getenv("VELLUM_FUZZ_TRACE");
    if (file != nullptr && *file != '\0' && SMTP_ENABLELOG(file, 2) != 0) {
        std::perror(file);
        std::abort();
    }
}

void Broken(const char* property, std::string_view detail) {
    std::fprintf(stderr, "\n*** broken: %s\n", property);
    if (!detail.empty()) {
        std::fprintf(stderr, "*** detail (%zu bytes): ", detail.size());
        // Escaping the backslash too keeps the output unambiguous: a line feed prints as \x0a.
        // Only 400 bytes are shown, though the size above is the full one.
        for (unsigned char c : detail.substr(0, 400))
            std::fprintf(stderr, c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02x", c);
        std::fprintf(stderr, "\n");
    }
    std::abort();
}

} // namespace vellum::fuzz
