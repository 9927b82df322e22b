// File-name rules shared by retrieval into a file, saving a part and naming an attachment.
#pragma once

#include <string>
#include <string_view>

namespace vellum {

// Whether anything answers to the name. A dangling link counts too, so nothing is written
// through it unasked.
bool NameExists(const std::string& path);

// The name after its last "\", "/" or ":": no directory of one side's disk reaches the other,
// whichever system wrote the name.
std::string LastPathComponent(std::string_view name);

} // namespace vellum
