// SPDX-License-Identifier: MIT
// CCodecFile: the one file a codec object is bound to, with the buffers around it and the rules
// both codecs keep for it: opening with a mode, output gathered into large writes, closing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vellum {

// How a codec opens its file.
enum class CodecMode : uint8_t {
    // Writing a file created, or truncated when it exists.
    Create,
    // Writing an existing file from its start; what lies beyond the bytes written stays.
    Overwrite,
    Read,
};

// What the codec does to the bytes between the caller and the file.
enum class CodecDirection : uint8_t { Decode, Encode };

class CCodecFile {
  public:
    // What differs between the codecs.
    struct Options {
        std::size_t readBufferBytes;  // Buffer() of a reader; 0 for none
        std::size_t writeBufferBytes; // Buffer() of a writer: output not yet written
        std::size_t stdioReadBytes;   // stdio buffer of a reader; 0 leaves stdio its own
        bool refuseDirectory;         // a directory fails to open, with EISDIR
    };

    CCodecFile() = default;
    ~CCodecFile() { Close(); }
    CCodecFile(const CCodecFile&) = delete;
    CCodecFile& operator=(const CCodecFile&) = delete;

    // 0, or -1 with the reason in OpenErrno(). A null name opens nothing, as an empty one.
    int Open(const char* name, CodecMode mode, CodecDirection direction, const Options& options);
    // 0 after flushing a decoding writer's output and closing; -1 when a write failed.
    int Close();

    bool Reading() const { return m_file != nullptr && !m_writing; }
    bool DecodingWriter() const {
        return m_file != nullptr && m_writing && m_direction == CodecDirection::Decode;
    }
    int OpenErrno() const { return m_openErrno; }

    std::FILE* Stream() const { return m_file; }
    // Reader: bytes read ahead, the first Held() of them valid. Writer: Held() bytes gathered for
    // the file.
    unsigned char* Buffer() const { return m_buffer.get(); }
    std::size_t& Held() { return m_held; }

    // Writer: hands the gathered bytes to the file in one write.
    void Flush();
    // Writer: gathers count bytes behind those held, flushing whenever the buffer is full.
    void Put(const void* bytes, std::size_t count) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        while (count > 0) {
            if (m_held == m_bufferBytes) Flush();
            std::size_t take = std::min(count, m_bufferBytes - m_held);
            std::memcpy(m_buffer.get() + m_held, p, take);
            m_held += take;
            p += take;
            count -= take;
        }
    }

  private:
    void Release();

    std::FILE* m_file = nullptr;
    std::unique_ptr<char[]> m_stdioBuffer;
    std::unique_ptr<unsigned char[]> m_buffer;
    std::size_t m_bufferBytes = 0;
    std::size_t m_held = 0;
    int m_openErrno = -1;
    bool m_writing = false;
    CodecDirection m_direction = CodecDirection::Decode;
    bool m_writeFailed = false;
};

} // namespace vellum
