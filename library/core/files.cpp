// The library's few questions to the file system about names.
#include "core/files.h"

#include <sys/stat.h>

namespace vellum {

bool NameExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

std::string LastPathComponent(std::string_view name) {
    std::size_t at = name.find_last_of("\\/:");
    return std::string(at == std::string_view::npos ? name : name.substr(at + 1));
}

} // namespace vellum
