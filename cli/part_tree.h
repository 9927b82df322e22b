// The nested view of a mail's parts (parts --tree), which needs the library's reading of nested
// parts: one adapter.
#pragma once

#include <cstdint>

namespace vellum::cli {

// Prints the tree of the opened mail file's parts; a Failure when this build cannot.
void PrintPartTree(int32_t handle);

} // namespace vellum::cli
