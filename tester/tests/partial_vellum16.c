/* SPDX-License-Identifier: MIT */
/* A stand-in library whose ordinal table lacks SMTP_SENDMAIL: QUILLET must refuse to start. */
#include "vellum16.h"

static void Stub(void) {}

#define PARTIAL_ENTRY_(ordinal, name) [ordinal] = Stub,
__attribute__((visibility("default"))) const struct vellum16_ordinal_table VELLUM16_ORDINAL_TABLE = {
    VELLUM16_ORDINAL_LIMIT, {VELLUM16_EXPORTS(PARTIAL_ENTRY_)[VELLUM16_ORD_SMTP_SENDMAIL] = 0}};
