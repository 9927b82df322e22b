// SPDX-License-Identifier: MIT
// Attachment records and the parts they become: part header lines, then the file's content in
// Base64 or as it is.
#include "codec/base64.h"
#include "core/files.h"
#include "core/format.h"
#include "core/msglog.h"
#include "core/text.h"
#include "smtp/attachment.h"
#include "smtp/header_block.h"
#include "smtp/header_words.h"
#include "smtp/smtp_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace vellum {
namespace {

// Pieces in which a file is read and encoded while its part is sent.
constexpr std::size_t kPieceBytes = 512;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

int16_t CSmtp::AddAttachFile(std::string_view path, std::string_view type, std::string_view subtype,
                             int16_t encode) {
    MsgLog().Trace("CSmtp::AddAttachFile %.*s\n", TracedLength(path), TracedText(path));
    std::string trimmed(Trim(path));
    struct stat info {};
    // A line break in a path is refused as a file that is not there.
    if (HasLineBreak(trimmed) || ::stat(trimmed.c_str(), &info) != 0) {
        SetLastMsg(MsgCode::E1202, trimmed);
        return -1;
    }
    auto record = std::make_unique<CAttachment>();
    record->path = trimmed;
    record->fileName = LastPathComponent(trimmed);
    record->subtype = std::string(subtype);
    const std::string typeText(type);
    // A name with bytes above 127 goes as encoded words on a line of its own for old readers,
    // and as an extended file name that every current reader takes first.
    const bool plainName = KindOf(record->fileName) == TextKind::Ascii;
    std::string name = QuotedString(record->fileName);
    if (!plainName) {
        name = '"';
        name += EncodedWords(record->fileName, 8);
        name += '"';
    }
    const std::string nameSeparator = plainName ? "; name=" : ";\r\n name=";
    if (SameText(type, "application") || SameText(type, "audio") || SameText(type, "image") ||
        SameText(type, "video")) {
        record->encode = 1;
        record->contentTypeLine =
            "content-type: " + typeText + "/" + record->subtype + nameSeparator + name + "\r\n";
    } else if (SameText(type, "message")) {
        record->encode = 0;
        record->contentTypeLine = "content-type: " + typeText + "/" + record->subtype + "\r\n";
    } else if (SameText(type, "text")) {
        record->encode = encode;
        record->contentTypeLine = "content-type: " + typeText + "/" + record->subtype +
                                  "; charset=\"US-ASCII\"" + nameSeparator + name + "\r\n";
    } else {
        // A type of its own: a complete line all the same, so the part header stays well formed.
        record->encode = encode;
        std::string sub = record->subtype.empty() ? "octet-stream" : record->subtype;
        record->contentTypeLine =
            "content-type: " + typeText + "/" + sub + nameSeparator + name + "\r\n";
    }
    if (!plainName && !SameText(type, "message"))
        record->dispositionLine = "Content-Disposition: attachment;\r\n " +
                                  ExtendedParameter("filename", record->fileName) + "\r\n";
    // Base64 content always gets its transfer-encoding line.
    if (record->encode != 0) record->transferEncoding = "Content-Transfer-Encoding: base64\r\n";
    m_attachments.push_back(std::move(record));
    return 0;
}

int16_t CSmtp::AddAttachList(std::string_view list) {
    auto addOne = [this](std::string_view name) -> int16_t {
        std::string_view trimmed = Trim(name);
        std::size_t dot = trimmed.rfind('.');
        std::string_view extension =
            dot == std::string_view::npos ? std::string_view() : trimmed.substr(dot + 1);
        if (SameText(extension, "txt")) return AddAttachFile(name, "text", "plain", 1);
        return AddAttachFile(name, "application", "octet-stream", 1);
    };
    int16_t result = 0;
    while (result == 0 && !list.empty()) {
        std::size_t comma = list.find(',');
        if (comma == std::string_view::npos || comma == 0) break;
        result = addOne(list.substr(0, comma));
        list.remove_prefix(comma + 1);
    }
    if (result == 0 && !list.empty()) result = addOne(list);
    return result;
}

std::string CSmtp::MakeBoundary() const {
    std::tm local = LocalNow();
    return Format(128, "___boundary__qv_%d%d%d.%2d%2d%2d__", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

int16_t CSmtp::Process(const CAttachment& attachment) {
    MsgLog().Trace("CSmtp::Process Attached file %s, encode = %d\n", attachment.path.c_str(),
                   attachment.encode);
    if (!SendData(PartHeader(attachment))) return -1;
    char piece[kPieceBytes];
    if (attachment.encode != 0) {
        CBase64 encoder;
        if (encoder.Open(attachment.path.c_str(), CodecMode::Read, CodecDirection::Encode) != 0)
            return -1;
        int16_t result = 0;
        for (;;) {
            long n = encoder.Read(piece, sizeof piece);
            if (n <= 0) break;
            if (!SendEncodedData(std::string_view(piece, static_cast<std::size_t>(n)))) {
                result = -1;
                break;
            }
        }
        encoder.Close();
        return result;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(attachment.path.c_str(), "rb"));
    if (!file) {
        SetLastMsg(MsgCode::E2307, attachment.path, std::strerror(errno));
        return -1;
    }
    for (;;) {
        std::size_t n = std::fread(piece, 1, sizeof piece, file.get());
        if (n == 0) break;
        // The filter keeps its line state across pieces: a line start at the edge of a read is
        // still found.
        if (!SendData(std::string_view(piece, n))) return -1;
    }
    if (std::ferror(file.get())) {
        SetLastMsg(MsgCode::E2307, attachment.path, std::strerror(EIO));
        return -1;
    }
    return SendData("\r\n") ? 0 : -1;
}

} // namespace vellum
