// SPDX-License-Identifier: MIT
// The library's Yes/No question, put through the caller's ask hook.
#pragma once

#include <string>

namespace vellum {

using AskHook = int (*)(const char* caption, const char* text, void* context);
void SetAskHook(AskHook hook, void* context);
// true for Yes. Without a hook the answer is No, so nothing is overwritten.
bool AskYesNo(const std::string& caption, const std::string& text);

} // namespace vellum
