// SPDX-License-Identifier: MIT
// Exports of the mail: envelope and header fields, the DATA phase, the composed mail and its
// attachments.
#include "vellum16.h"

#include "exports/arguments.h"
#include "exports/frame.h"

using namespace vellum;

namespace {

struct AttachType {
    const char* type;
    const char* defaultSubtype;
};

// The position in this table is the type number SMTP_ADDATTACHFILE takes from its caller, so the
// order of the rows is part of the interface: 0 is text, 3 is image. New rows belong at the end.
constexpr AttachType kAttachTypes[] = {
    {"text", "plain"}, {"application", "octet-stream"}, {"audio", "basic"},
    {"image", "gif"},  {"message", "rfc822"},           {"video", "mpeg"},
};

} // namespace

extern "C" {

int32_t SMTP_SETFROMADDR(int32_t handle, const char* sender) {
    return WithReply<CSmtp>(handle, [&](CSmtp& s) -> int32_t {
        // A refused sender returns before SetSender, so the one set earlier stays. A null sender
        // passes the check as the empty text.
        if (!LineBreakFree(Text(sender), "MAIL FROM")) return -1;
        s.SetSender(Text(sender));
        return 0;
    });
}

int32_t SMTP_INITMAIL(int32_t handle) {
    return WithReply<CSmtp>(handle, [](CSmtp& s) -> int32_t { return s.MailFrom(); });
}

// SMTP_TO, SMTP_CC and SMTP_BCC share MailTos and differ only in its last argument: 0, 1 and 2 in
// that order.
int32_t SMTP_TO(int32_t handle, const char* addressList) {
    return WithReply<CSmtp>(handle,
                            [&](CSmtp& s) -> int32_t { return s.MailTos(Text(addressList), 0); });
}

int32_t SMTP_CC(int32_t handle, const char* addressList) {
    return WithReply<CSmtp>(handle,
                            [&](CSmtp& s) -> int32_t { return s.MailTos(Text(addressList), 1); });
}

int32_t SMTP_BCC(int32_t handle, const char* addressList) {
    return WithReply<CSmtp>(handle,
                            [&](CSmtp& s) -> int32_t { return s.MailTos(Text(addressList), 2); });
}

int32_t SMTP_SUBJECT(int32_t handle, const char* subject) {
    return WithReply<CSmtp>(handle, [&](CSmtp& s) -> int32_t {
        // Unlike the sender, a subject may be folded over several lines, hence HeaderSafe in place
        // of LineBreakFree.
        if (!HeaderSafe(Text(subject), "Subject")) return -1;
        s.SetSubject(Text(subject));
        return 0;
    });
}

int32_t SMTP_DATE(int32_t handle, const char* date) {
    return WithReply<CSmtp>(handle, [&](CSmtp& s) -> int32_t {
        if (!HeaderSafe(Text(date), "Date")) return -1;
        s.SetDate(Text(date));
        return 0;
    });
}

int32_t SMTP_OPENDATA(int32_t handle) {
    return WithReply<CSmtp>(handle, [](CSmtp& s) -> int32_t { return s.OpenData(); });
}

// The text is handed on with no line end added here; SMTP_WRITERAWDATA is the export that appends
// one.
int32_t SMTP_WRITEDATA(int32_t handle, const char* text) {
    return WithReply<CSmtp>(handle, [&](CSmtp& s) -> int32_t { return s.SendLine(Text(text)); });
}

int32_t SMTP_WRITERAWDATA(int32_t handle, const char* text) {
    return WithReply<CSmtp>(handle, [&](CSmtp& s) -> int32_t {
        // The line end goes out as a second SendLine, and only when the first succeeded, so a
        // failed text is not followed by a stray line break.
        if (s.SendLine(Text(text)) != 0) return -1;
        return s.SendLine("\r\n");
    });
}

int32_t SMTP_CLOSEDATA(int32_t handle) {
    return WithReply<CSmtp>(handle, [](CSmtp& s) -> int32_t { return s.CloseData(); });
}

int32_t SMTP_MAILBODYTEXT(int32_t handle, const char* body) {
    return WithReply<CSmtp>(handle,
                            [&](CSmtp& s) -> int32_t { return s.SendFinalMail(Text(body)); });
}

int32_t SMTP_SENDMAIL(int32_t handle, const char* to, const char* cc, const char* bcc,
                      const char* subject, const char* body, const char* attachFiles,
                      const void* /*reserved: never read*/) {
    return WithReply<CSmtp>(handle, [&](CSmtp& s) -> int32_t {
        // Checked before anything is sent.
        if (!HeaderSafe(Text(subject), "Subject")) return -1;
        return s.SendMail(Text(to), Text(cc), Text(bcc), Text(subject), Text(body),
                          Text(attachFiles));
    });
}

int32_t SMTP_ADDATTACHFILE(int32_t handle, const char* fileName, int32_t type, const char* subtype,
                           int32_t encode) {
    // KeepingReply leaves the reply of an earlier call in place instead of clearing it, and
    // RecordReply then records it again after the attachment is added.
    return KeepingReply<CSmtp>(handle, [&](CSmtp& s) -> int32_t {
        std::string_view sub = Text(subtype);
        // The subtype goes into the part's header line.
        if (!LineBreakFree(sub, "Content-Type")) return -1;
        const char* typeText = "x-unknown";
        // A number outside the table, negative ones included, is no error: the type stays
        // x-unknown and the subtype stays as given, even when empty. Inside it, only an empty
        // subtype is filled in: type 1 with a null subtype gives application and octet-stream,
        // while type 3 with "png" keeps "png".
        if (type >= 0 && type < static_cast<int32_t>(std::size(kAttachTypes))) {
            typeText = kAttachTypes[type].type;
            if (sub.empty()) sub = kAttachTypes[type].defaultSubtype;
        }
        // Only the low 16 bits of encode are passed on, read as a signed number: 65536 arrives as
        // 0.
        return s.AddAttachFile(Text(fileName), typeText, sub, static_cast<int16_t>(encode));
    });
}

} // extern "C"
