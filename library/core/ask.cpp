// SPDX-License-Identifier: MIT
// The Yes/No question the library may ask (replace a file?), put to whatever hook the caller set.
#include "core/ask.h"

namespace vellum {
namespace {

// Process-wide, set before threads start (see SMTP_SETASKHOOK).
AskHook g_askHook = nullptr;
void* g_askContext = nullptr;

} // namespace

void SetAskHook(AskHook hook, void* context) {
    g_askHook = hook;
    g_askContext = hook ? context : nullptr;
}

bool AskYesNo(const std::string& caption, const std::string& text) {
    return g_askHook != nullptr && g_askHook(caption.c_str(), text.c_str(), g_askContext) != 0;
}

} // namespace vellum
