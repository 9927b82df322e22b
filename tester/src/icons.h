// SPDX-License-Identifier: MIT
// The program's pictures, drawn in code: icon 128 and the buttons of toolbar bitmap 128.
#pragma once

#include <QIcon>

namespace quillet {

QIcon ProgramIcon();

enum class ToolButton { kNew, kOpen, kSave, kCut, kCopy, kPaste, kPrint, kAbout };
// The theme's icon, with the drawn one as fall-back.
QIcon ToolbarIcon(ToolButton button);
QIcon DrawnToolbarIcon(ToolButton button);

} // namespace quillet
