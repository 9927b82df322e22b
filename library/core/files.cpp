// SPDX-License-Identifier: MIT
// The library's few questions to the file system about names.
#include "core/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellum {

bool NameExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

std::string LastPathComponent(std::string_view name) {
    std::size_t at = name.find_last_of("\\/:");
    return std::string(at == std::string_view::npos ? name : name.substr(at + 1));
}

int OpenForWriting(const char* path) {
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return -1;
    }
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path, kFlags, 0666);
    if (fd < 0 && errno == ELOOP) {
        // The name is a link: the link goes, and a new file takes its place. O_EXCL, so whatever
        // appears at the name in between is not followed either.
        struct stat info {};
        if (::lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
            if (::unlink(path) == 0) fd = ::open(path, kFlags | O_EXCL, 0666);
        } else {
            errno = ELOOP;
        }
    }
    if (fd < 0) return -1;
    // Opened without waiting; written to as any file. Of the flags F_SETFL can change, only
    // O_NONBLOCK was given, so the others need not be read first.
    ::fcntl(fd, F_SETFL, kFlags & ~O_NONBLOCK);
    return fd;
}

std::FILE* CreateForWriting(const char* path) {
    const int fd = OpenForWriting(path);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

} // namespace vellum
