// SPDX-License-Identifier: MIT
// CQuotedPrintable: decodes quoted-printable lines into a caller's buffer or into its file.
#pragma once

#include "codec/codec_file.h"

#include <cstddef>

namespace vellum {

class CQuotedPrintable {
  public:
    CQuotedPrintable();
    ~CQuotedPrintable();
    CQuotedPrintable(const CQuotedPrintable&) = delete;
    CQuotedPrintable& operator=(const CQuotedPrintable&) = delete;

    // A writing mode with CodecDirection::Decode gives WriteLine its file; 0, or -1 (nothing
    // recorded).
    int Open(const char* fileName, CodecMode mode, CodecDirection direction);
    // One line without its line end into dest; bytes stored, or -1. A line ending in "=" (soft
    // line break) gets no CR LF; any other line, the empty one included, ends in CR LF, and a line
    // whose CR LF does not fit is -1 like any line that does not fit. The last line of a text
    // that no line end follows (lineEnd false) gets no CR LF either.
    long DecodeLine(const char* line, std::size_t length, char* dest, std::size_t destSize,
                    bool lineEnd = true);
    // One line without its line end to the file; decoded bytes for the line, line end included;
    // -1 when no file is open for decoding into it. lineEnd as for DecodeLine.
    long WriteLine(const char* line, std::size_t length, bool lineEnd = true);
    // 0 after flushing and closing; -1 when a write failed.
    int Close();

    // A line's text (without its soft line break) into dest as far as it fits, never ending
    // inside an escape; *used is the characters taken. The bytes stored.
    static std::size_t DecodeText(const char* text, std::size_t length, char* dest,
                                  std::size_t size, std::size_t* used);
    // Whether a line's text decodes to at most `room` bytes.
    static bool Fits(const char* text, std::size_t length, std::size_t room);
    // Whether the line ends in a soft line break: "=" as its last character.
    static bool SoftBreak(const char* line, std::size_t length);

    static unsigned char HexValue(char high, char low);
    // Where a piece of a longer line may end so that it decodes as within the whole line: before
    // an "=" with fewer than two characters after it, which only the rest of the line can tell.
    static std::size_t PieceEnd(const char* piece, std::size_t length);

  private:
    static constexpr std::size_t kOutputBytes = 64 * 1024;
    // Decoded lines gather in the file's buffer and reach the file in large writes.
    static constexpr CCodecFile::Options kFileOptions = {.readBufferBytes = 0,
                                                         .writeBufferBytes = kOutputBytes,
                                                         .stdioReadBytes = 0,
                                                         .refuseDirectory = false};

    CCodecFile m_file;
};

} // namespace vellum
