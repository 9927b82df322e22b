// SPDX-License-Identifier: MIT
// "quillet --store-password KEY": a password read from standard input is sealed into the profile
// the way MAIL SETUP seals it, so a script can write a profile without a password in clear.
#pragma once

#include <QString>

#include <cstdio>

namespace quillet {

// Whether the arguments ask for it; the key named after the option goes to *key.
bool StorePasswordAsked(int argc, char** argv, QString* key);
// Reads one line from `in` and stores it sealed under the key ("Pop3 passwd" or "Smtp passwd")
// of the profile's mail section. The exit status: 0 when stored, 1 with the reason on `err`.
int StorePassword(const QString& key, std::FILE* in, std::FILE* err);

} // namespace quillet
