// The adapter to nested part reading. The library's header has no POP3_SETREADOPTIONS yet, so
// the tree is not available in this build; with it, flag 1 (leaf parts) makes the part queries
// walk the nested parts, and this prints them indented by depth.
#include "part_tree.h"

#include "common.h"

namespace vellum::cli {

void PrintPartTree(int32_t handle) {
    (void)handle;
    throw Failure("--tree is not available in this build");
}

} // namespace vellum::cli
