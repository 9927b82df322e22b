// SPDX-License-Identifier: MIT
// The table from ordinal to export, through which a program binds every import with one dlsym.
#include "vellum16.h"

namespace {

vellum16_ordinal_table MakeTable() {
    vellum16_ordinal_table table{VELLUM16_ORDINAL_LIMIT, {}};
#define VELLUM16_ENTRY_(ordinal, name)                                                             \
    table.entries[ordinal] = reinterpret_cast<vellum16_proc>(&name);
    VELLUM16_EXPORTS(VELLUM16_ENTRY_)
#undef VELLUM16_ENTRY_
    return table;
}

} // namespace

extern "C" const vellum16_ordinal_table VELLUM16_ORDINAL_TABLE = MakeTable();
