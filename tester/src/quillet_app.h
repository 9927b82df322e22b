// SPDX-License-Identifier: MIT
// Start-up of QUILLET: the library, its hooks into the program, the main window.
#pragma once

#include <QString>

namespace quillet {

// The library's waits repaint the windows (and take no user input); its Yes/No question becomes
// a message box.
void InstallLibraryHooks();

// The program: exit code.
int RunQuillet(int argc, char** argv);

} // namespace quillet
