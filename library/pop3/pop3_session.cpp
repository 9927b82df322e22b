#include "pop3/pop3_session.h"

#include "core/library.h"

namespace vellum {

CPop3::CPop3() {
    MsgLog().Trace("CPop3: Initialized\n");
}

CPop3::~CPop3() {
    CStoredMessage::Close();
    MsgLog().Trace("CPop3: Destroyed\n");
}

int16_t CPop3::GetReply() {
    return -1;
}

} // namespace vellum
