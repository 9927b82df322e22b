// SPDX-License-Identifier: MIT
// A fresh folder for one test's files, under the system's temporary folder; it goes away with
// everything in it when the object does.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vellum::test {

class TempDir {
  public:
    // Throws when the folder cannot be made: a test must not go on writing to paths of a folder
    // that does not exist (GoogleTest reports the throw as a failure of the test).
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vellum-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder: " +
                                     std::string(std::strerror(errno)));
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

} // namespace vellum::test
