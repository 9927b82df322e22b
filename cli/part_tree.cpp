// SPDX-License-Identifier: MIT
// The adapter to nested part reading: POP3_SETREADOPTIONS with leaf parts and decoded names.
#include "part_tree.h"

#include "common.h"

#include "vellum16.h"

namespace vellum::cli {

void ReadLeafParts(int32_t handle) {
    if (POP3_SETREADOPTIONS(handle, VELLUM16_READ_LEAF_PARTS | VELLUM16_READ_DECODED_TEXTS) < 0)
        FailWithLastMessage("--tree");
}

} // namespace vellum::cli
