// SPDX-License-Identifier: MIT
// QUILLET: the program that drives every part of VELLUM16.
#include "quillet_app.h"

int main(int argc, char** argv) {
    return quillet::RunQuillet(argc, argv);
}
