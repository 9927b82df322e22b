// SPDX-License-Identifier: MIT
// The file binding both codecs share: opening, buffered output, closing. Kept apart from the codecs
// so each of these rules exists once and the codec files hold only their translations.
#include "codec/codec_file.h"

#include "core/files.h"

#include <sys/stat.h>

#include <cerrno>

namespace vellum {

int CCodecFile::Open(const char* name, CodecMode mode, CodecDirection direction,
                     const Options& options) {
    Close(); // one file per object: a second Open gives up the first binding
    bool writing = mode != CodecMode::Read;
    // Buffers first, so nothing can fail once the file is open.
    if (!writing && options.stdioReadBytes > 0)
        m_stdioBuffer = std::make_unique_for_overwrite<char[]>(options.stdioReadBytes);
    m_bufferBytes = writing ? options.writeBufferBytes : options.readBufferBytes;
    if (m_bufferBytes > 0)
        m_buffer = std::make_unique_for_overwrite<unsigned char[]>(m_bufferBytes);
    // A file created for the decoded bytes never goes through a link planted at its name.
    std::FILE* file = mode == CodecMode::Create
                          ? CreateForWriting(name ? name : "")
                          : std::fopen(name ? name : "", writing ? "r+b" : "rb");
    int error = file ? 0 : errno;
    if (file && options.refuseDirectory) {
        // A directory opens for reading on this platform but yields no bytes: refuse it here,
        // so it never goes out as an empty attachment.
        struct stat info {};
        if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fclose(file);
            file = nullptr;
            error = EISDIR;
        }
    }
    if (!file) {
        Release();
        m_openErrno = error;
        return -1;
    }
    // A reader takes the file in large blocks; a writer gathers its output in its own buffer and
    // hands it over in large writes.
    if (m_stdioBuffer) std::setvbuf(file, m_stdioBuffer.get(), _IOFBF, options.stdioReadBytes);
    m_file = file;
    m_writing = writing;
    m_direction = direction;
    return 0;
}

void CCodecFile::Flush() {
    if (m_held == 0) return;
    if (std::fwrite(m_buffer.get(), 1, m_held, m_file) != m_held) m_writeFailed = true;
    m_held = 0;
}

int CCodecFile::Close() {
    if (m_file == nullptr) return 0;
    if (DecodingWriter()) Flush();
    if (std::fclose(m_file) != 0 && m_writing) m_writeFailed = true;
    m_file = nullptr;
    int result = m_writeFailed ? -1 : 0;
    Release();
    return result;
}

void CCodecFile::Release() {
    m_buffer.reset();
    m_stdioBuffer.reset(); // only after the stream that used it is closed
    m_bufferBytes = 0;
    m_held = 0;
    m_writeFailed = false;
}

} // namespace vellum
