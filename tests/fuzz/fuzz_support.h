// SPDX-License-Identifier: MIT
// What the fuzz targets share: a private folder for the files a run makes, the splitting of an
// input into pieces, and a stop that names the property a run broke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellum::fuzz {

// A folder of its own under TMPDIR (or /tmp), made on first use and removed at exit.
class PrivateFolder {
  public:
    explicit PrivateFolder(const char* tag);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(std::string_view name) const { return m_path + "/" + std::string(name); }
    // Removes everything in the folder, whatever a run left there.
    void Clear() const;

  private:
    std::string m_path;
};

// The whole input written to a file, replacing what it held.
void WriteFile(const std::string& path, std::string_view bytes);
// The file's bytes, empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Pieces of the input between separator bytes (an input without one is one piece).
std::vector<std::string_view> SplitAt(std::string_view input, char separator);

// Positions chosen by the input, strictly increasing, each within 1..size-1.
std::vector<std::size_t> CutPoints(uint32_t seed, std::size_t size, std::size_t most);

// With VELLUM_FUZZ_TRACE naming a file, the library's trace (socket lines included) goes there:
// for reading what a reproducer does, not for fuzzing.
void TraceWhenAsked();

// A property that must hold failed: says which and stops the run as a crash.
[[noreturn]] void Broken(const char* property, std::string_view detail = {});

} // namespace vellum::fuzz
