// SPDX-License-Identifier: MIT
// Exports of the stored-message reader: opening a mail file, its header fields, its parts. None
// of them talks to a server, so none records a reply.
#include "vellum16.h"

#include "exports/arguments.h"
#include "exports/frame.h"

#include <string>

using namespace vellum;

namespace {

// A part number counts from 1; the reader counts from 0.
int64_t IndexOf(int32_t part) {
    // Widened before the subtraction, so the smallest int32_t cannot overflow. Part 1 gives 0;
    // part 0 gives -1, which goes to the session's method unchecked.
    return static_cast<int64_t>(part) - 1;
}

// Sizes whose low 16 bits are read as an unsigned count.
std::size_t Low16(int32_t value) {
    // The conversion wraps modulo 65536: -1 becomes 65535, 65536 becomes 0 and 70000 becomes 4464.
    return static_cast<uint16_t>(value);
}

// The shared body of the five header-field exports, which differ only in the member pointer they
// pass. A handle that Enter refuses gives -1 before the field is looked up, and the buffer is left
// untouched.
int32_t CopyField(int32_t handle, char* buffer, int32_t size, int32_t start,
                  std::string CEntityHeader::*field) {
    return WithoutReply<CPop3>(handle, [&](CPop3& s) {
        return CStoredMessage::CopyOutFrom(s.MailField(field), start, buffer, size);
    });
}

} // namespace

extern "C" {

int32_t POP3_SETREADOPTIONS(int32_t handle, int32_t flags) {
    return WithoutReply<CPop3>(handle, [&](CPop3& s) { return s.SetReadOptions(flags); });
}

// The file name is copied into a std::string inside the lambda, which runs within Guarded: a
// failed allocation there becomes S2003 and -1 rather than an exception crossing the C boundary.
int32_t POP3_OPENMAILFILE(int32_t handle, const char* fileName) {
    return WithoutReply<CPop3>(
        handle, [&](CPop3& s) { return s.OpenMailFile(std::string(Text(fileName))); });
}

// The scan's result is wider than the export's return type. Saturated holds 3000000000 at
// 2147483647, where a plain cast would wrap it to a negative number; a small negative result
// passes unchanged.
int32_t POP3_QUICKSCANFILE(int32_t handle, const char* fileName) {
    return WithoutReply<CPop3>(
        handle, [&](CPop3& s) { return Saturated(s.QuickScanFile(std::string(Text(fileName)))); });
}

int32_t POP3_GETMAILFROM(int32_t handle, char* buffer, int32_t size, int32_t start) {
    return CopyField(handle, buffer, size, start, &CEntityHeader::m_fromField);
}

int32_t POP3_GETMAILTO(int32_t handle, char* buffer, int32_t size, int32_t start) {
    return CopyField(handle, buffer, size, start, &CEntityHeader::m_toField);
}

int32_t POP3_GETMAILCC(int32_t handle, char* buffer, int32_t size, int32_t start) {
    return CopyField(handle, buffer, size, start, &CEntityHeader::m_ccField);
}

int32_t POP3_GETMAILSUBJECT(int32_t handle, char* buffer, int32_t size, int32_t start) {
    return CopyField(handle, buffer, size, start, &CEntityHeader::m_subjectField);
}

int32_t POP3_GETMAILDATE(int32_t handle, char* buffer, int32_t size, int32_t start) {
    return CopyField(handle, buffer, size, start, &CEntityHeader::m_dateField);
}

int32_t POP3_GETATTACHCOUNT(int32_t handle) {
    // A message without parts is reported as 1, the same answer as for a message with one part, so
    // a caller cannot tell the two apart by this count. A refused handle still gives -1.
    return WithoutReply<CPop3>(handle, [](CPop3& s) {
        return s.PartCount() == 0 ? 1 : Saturated(static_cast<int64_t>(s.PartCount()));
    });
}

// The exports from here to POP3_GETPARMVALUE take part numbers from 1 at their full 32 bits and
// turn them into an index with IndexOf.
int32_t POP3_GETATTACHEDNAME(int32_t handle, int32_t part, char* buffer, int32_t size,
                             int32_t start) {
    return WithoutReply<CPop3>(
        handle, [&](CPop3& s) { return s.GetAttachedName(IndexOf(part), buffer, size, start); });
}

int32_t POP3_GETATTACHEDTYPE(int32_t handle, int32_t part, char* buffer, int32_t size,
                             int32_t start) {
    return WithoutReply<CPop3>(
        handle, [&](CPop3& s) { return s.GetAttachedType(IndexOf(part), buffer, size, start); });
}

int32_t POP3_GETDISPOSITIONTYPE(int32_t handle, int32_t part, char* buffer, int32_t size,
                                int32_t start) {
    return WithoutReply<CPop3>(
        handle, [&](CPop3& s) { return s.GetDispositionType(IndexOf(part), buffer, size, start); });
}

int32_t POP3_GETDISPOSITIONFNAME(int32_t handle, int32_t part, char* buffer, int32_t size,
                                 int32_t start) {
    return WithoutReply<CPop3>(handle, [&](CPop3& s) {
        return s.GetDispositionFilename(IndexOf(part), buffer, size, start);
    });
}

int32_t POP3_GETPARTHEADERS(int32_t handle, int32_t part, char* buffer, int32_t size,
                            int32_t start) {
    return WithoutReply<CPop3>(
        handle, [&](CPop3& s) { return s.GetEntityHeaders(IndexOf(part), buffer, size, start); });
}

// A null headerName reaches the session as the empty text, not as a null pointer.
int32_t POP3_GETHEADERFIELD(int32_t handle, int32_t part, const char* headerName, char* buffer,
                            int32_t size, int32_t start) {
    return WithoutReply<CPop3>(handle, [&](CPop3& s) {
        return s.GetEntityField(IndexOf(part), Text(headerName), buffer, size, start);
    });
}

int32_t POP3_GETHEADERTYPE(int32_t handle, int32_t part, const char* headerName, char* buffer,
                           int32_t size, int32_t start) {
    return WithoutReply<CPop3>(handle, [&](CPop3& s) {
        return s.GetEntityType(IndexOf(part), Text(headerName), buffer, size, start);
    });
}

int32_t POP3_GETPARMVALUE(int32_t handle, int32_t part, const char* headerName,
                          const char* parameterName, char* buffer, int32_t size, int32_t start) {
    // Both names go through Text as views of the caller's strings, without a copy, so those
    // strings must stay unchanged until the call returns.
    return WithoutReply<CPop3>(handle, [&](CPop3& s) {
        return s.GetEntityParameters(IndexOf(part), Text(headerName), Text(parameterName), buffer,
                                     size, start);
    });
}

int32_t POP3_OPENATTACHED(int32_t handle, int32_t part) {
    // Only the low 16 bits of the part number count, read as a signed number.
    const int64_t index = static_cast<int64_t>(static_cast<int16_t>(part)) - 1;
    // IndexOf is not used because it would keep all 32 bits: part 65537 is cut to 1 and gives
    // index 0 here, where IndexOf would give 65536. Part 65535 is read as -1 and gives -2.
    return WithoutReply<CPop3>(handle, [&](CPop3& s) { return s.OpenAttached(index); });
}

// Takes no part number, unlike POP3_OPENATTACHED; the text is then fetched with POP3_READBODYTEXT.
int32_t POP3_OPENREADBODYTEXT(int32_t handle) {
    return WithoutReply<CPop3>(handle, [](CPop3& s) { return s.OpenMailBody(); });
}

// The size counts only up to 65535, so a larger buffer needs several calls: a size of 65536 asks
// for 0 bytes, not for 64 KB.
int32_t POP3_READATTACHED(int32_t handle, char* buffer, int32_t size) {
    return WithoutReply<CPop3>(handle,
                               [&](CPop3& s) { return s.ReadAttached(buffer, Low16(size)); });
}

// Runs the same ReadAttached as POP3_READATTACHED, with the same cut of the size. The two exports
// are interchangeable, and a change to one read path must be made to both.
int32_t POP3_READBODYTEXT(int32_t handle, char* buffer, int32_t size) {
    return WithoutReply<CPop3>(handle,
                               [&](CPop3& s) { return s.ReadAttached(buffer, Low16(size)); });
}

int32_t POP3_SAVEATTACHEDTO(int32_t handle, int32_t part, const char* fileName, int32_t overwrite) {
    // Only the low 16 bits decide: 1 and -1 both ask for replacement, while 65536 counts as 0 and
    // does not.
    const bool replace = static_cast<uint16_t>(overwrite) != 0;
    return WithoutReply<CPop3>(
        handle, [&](CPop3& s) { return s.SaveAttached(IndexOf(part), Text(fileName), replace); });
}

} // extern "C"
