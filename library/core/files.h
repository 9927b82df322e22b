// SPDX-License-Identifier: MIT
// File-name rules shared by retrieval into a file, saving a part and naming an attachment.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vellum {

// Whether anything answers to the name. A dangling link counts too, so nothing is written
// through it unasked.
bool NameExists(const std::string& path);

// The name after its last "\", "/" or ":": no directory of one side's disk reaches the other,
// whichever system wrote the name.
std::string LastPathComponent(std::string_view name);

// Opens a file for binary writing from its start: created when missing (0666 less the umask),
// emptied when it is there. A symbolic link at the name is replaced by a new file, never written
// through, so a link planted at the target cannot send the bytes to a file elsewhere. A FIFO
// without a reader fails at once instead of blocking the caller. Null (errno set) on failure.
std::FILE* CreateForWriting(const char* path);
// The same as a descriptor (-1, errno set, on failure), for a writer that needs no stream.
int OpenForWriting(const char* path);

} // namespace vellum
