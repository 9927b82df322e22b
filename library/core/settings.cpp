// SPDX-License-Identifier: MIT
// The one instance of the library-wide settings.
#include "core/settings.h"

namespace vellum {

LibrarySettings& Settings() {
    static LibrarySettings settings;
    return settings;
}

} // namespace vellum
