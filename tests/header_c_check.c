/* Compiled as C: the public header must stay plain C. */
#include "vellum16.h"

int vellum_header_c_check(void) { return VELLUM16_ORD_SMTP_NOOP == 14 && VELLUM16_ORDINAL_LIMIT == 94; }
