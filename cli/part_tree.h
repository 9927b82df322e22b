// SPDX-License-Identifier: MIT
// The nested reading of a mail's parts (parts --tree): one adapter.
#pragma once

#include <cstdint>

namespace vellum::cli {

// From now on the opened mail file's parts are its leaves at any depth, numbered depth first
// from 1, with their names decoded; a Failure when the library refuses.
void ReadLeafParts(int32_t handle);

} // namespace vellum::cli
