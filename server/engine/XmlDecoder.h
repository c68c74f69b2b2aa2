#pragma once
// The bytes of an XML data file as UTF-8, a piece at a time, for the import's streaming reader
// (XmlPullReader). The encoding comes from a byte-order mark, else the XML declaration, else it
// is UTF-8; any other than UTF-8 goes through the system's converter (iconv). Bytes that are not
// valid in the encoding, and characters XML excludes (U+FFFE, U+FFFF), are an error, never
// passed on.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zs::engine {

class XmlDecoder {
  public:
    XmlDecoder();
    ~XmlDecoder();
    XmlDecoder(const XmlDecoder&) = delete;
    XmlDecoder& operator=(const XmlDecoder&) = delete;

    /// Opens a regular file (a link is not followed; a FIFO or a device is refused unread) and
    /// works out its encoding from its first `chunk` bytes. False with `error` when it cannot be
    /// read, its encoding is unknown, or the declaration names a wide encoding the declaration's
    /// own bytes are not in.
    [[nodiscard]] bool open(const std::filesystem::path& file, std::size_t chunk, std::string& error);

    /// Appends the UTF-8 of the next piece (about `chunk` bytes) to `out`. False with `error` on
    /// bad bytes or a read error, with what came before them appended; true with nothing
    /// appended at the end of the file.
    [[nodiscard]] bool decode(std::string& out, std::size_t chunk, std::string& error);
    /// Every byte of the file has been decoded.
    bool atEnd() const;

    /// The encoding the file is read in, as named.
    const std::string& encoding() const { return m_encoding; }
    /// The encoding the file's first bytes show (a byte-order mark, or UTF-16's "<?"), or empty.
    const std::string& markedEncoding() const { return m_marked; }
    /// Whether a declaration naming `declared` agrees with markedEncoding().
    static bool agrees(std::string_view marked, std::string_view declared);

  private:
    struct File;
    bool readRaw(std::size_t chunk);

    std::unique_ptr<File> m_file;
    std::string m_raw; // bytes read and not yet converted
    bool m_rawEof = false;
    std::string m_encoding = "UTF-8";
    std::string m_marked;
};

} // namespace zs::engine
