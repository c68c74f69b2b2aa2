#include "engine/XmlDecoder.h"

#include "fs/ReadFile.h"

#include "text/Ascii.h"
#include "text/ByteWords.h"
#include "text/SystemReason.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>

namespace zs::engine {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

/// Why validUtf8() stopped before the end.
enum class Stop { None, NotUtf8, NotXmlChar };

/// How many leading bytes of `p[0..n)` are complete, valid UTF-8 of characters XML allows;
/// `stop` says why it stopped at an earlier byte (an incomplete sequence at the end is not
/// invalid: more bytes may follow).
std::size_t validUtf8(const unsigned char* p, std::size_t n, Stop& stop)
{
    stop = Stop::None;
    std::size_t i = 0;
    while (i < n) {
        // ASCII, eight bytes at a time.
        while (i + 8 <= n && !text::wordHasHigh(text::loadWord(reinterpret_cast<const char*>(p + i))))
            i += 8;
        if (i >= n)
            break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            stop = Stop::NotUtf8;
            return i;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if (i + k >= n)
                return i; // incomplete: wait for more
            const unsigned char d = p[i + k];
            if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) {
                stop = Stop::NotUtf8;
                return i;
            }
        }
        // U+FFFE and U+FFFF are UTF-8 but no character of XML.
        if (c == 0xEF && p[i + 1] == 0xBF && p[i + 2] >= 0xBE) {
            stop = Stop::NotXmlChar;
            return i;
        }
        i += len;
    }
    return i;
}

std::string hex(char c)
{
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    return buf;
}

std::string notXmlChar(std::string_view at)
{
    return std::string("carattere non ammesso in XML (U+FFF") +
           (static_cast<unsigned char>(at[2]) == 0xBE ? "E" : "F") + ")";
}

/// Where in the UTF-8 `s` the first U+FFFE or U+FFFF begins, or npos.
std::size_t firstNonCharacter(std::string_view s, std::size_t from)
{
    for (std::size_t i = s.find('\xEF', from); i != std::string_view::npos; i = s.find('\xEF', i + 1))
        if (i + 2 < s.size() && s[i + 1] == '\xBF' && static_cast<unsigned char>(s[i + 2]) >= 0xBE)
            return i;
    return std::string_view::npos;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// Whether an encoding's name says two or four bytes a character.
bool wide(std::string_view upper)
{
    for (std::string_view w : {"UTF-16", "UTF16", "UTF-32", "UTF32", "UCS-2", "UCS2", "UCS-4", "UCS4", "ISO-10646-UCS"})
        if (upper.substr(0, w.size()) == w)
            return true;
    return false;
}

} // namespace

/// The file and the conversion of its bytes to UTF-8.
struct XmlDecoder::File {
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> stream;
    iconv_t converter = kNoConverter;

    ~File()
    {
        if (converter != kNoConverter)
            iconv_close(converter);
    }
};

XmlDecoder::XmlDecoder() = default;
XmlDecoder::~XmlDecoder() = default;

bool XmlDecoder::agrees(std::string_view marked, std::string_view declared)
{
    const std::string upper = text::upperAscii(declared);
    if (marked.empty())
        return true;
    if (marked == "UTF-8")
        return upper == "UTF-8" || upper == "UTF8";
    // UTF-16 of either order: the mark decides the order, so a declared order must be the same.
    const bool little = marked == "UTF-16LE";
    if (upper == "UTF-16" || upper == "UTF16" || upper == "ISO-10646-UCS-2" || upper == "UCS-2")
        return true;
    return upper == (little ? "UTF-16LE" : "UTF-16BE");
}

bool XmlDecoder::readRaw(std::size_t chunk)
{
    if (m_rawEof)
        return false;
    const std::size_t old = m_raw.size();
    m_raw.resize(old + chunk);
    const std::size_t got = std::fread(m_raw.data() + old, 1, chunk, m_file->stream.get());
    m_raw.resize(old + got);
    if (got < chunk)
        m_rawEof = true;
    return got > 0;
}

bool XmlDecoder::open(const std::filesystem::path& file, std::size_t chunk, std::string& error)
{
    m_file = std::make_unique<File>();
    // A data file is streamed, so no size bound; but a FIFO or a device at its name must not
    // block the run or feed it without end. A link is not followed: the import refuses links
    // before reading, and one put in a file's place after the listing is refused here too.
    fs::Fd fd = fs::openForReading(file, error, nullptr, /*followLinks=*/false);
    if (!fd.valid())
        return false;
    m_file->stream.reset(::fdopen(fd.get(), "rb"));
    if (!m_file->stream) {
        error = "impossibile aprire il file: " + text::systemReason(errno);
        return false;
    }
    (void)fd.release(); // the stream owns it now
    readRaw(chunk);
    const auto starts = [this](std::string_view bytes) {
        return std::string_view(m_raw).substr(0, bytes.size()) == bytes;
    };
    if (starts("\xEF\xBB\xBF")) {
        m_raw.erase(0, 3);
        m_marked = "UTF-8";
    } else if (starts("\xFF\xFE")) {
        m_raw.erase(0, 2);
        m_marked = "UTF-16LE";
    } else if (starts("\xFE\xFF")) {
        m_raw.erase(0, 2);
        m_marked = "UTF-16BE";
    } else if (starts(std::string_view("<\0?\0", 4))) {
        m_marked = "UTF-16LE";
    } else if (starts(std::string_view("\0<\0?", 4))) {
        m_marked = "UTF-16BE";
    }
    std::string encoding = m_marked;
    if (encoding.empty() && starts("<?xml")) {
        // The declaration is ASCII in every encoding that can be read before knowing it.
        const std::size_t end = m_raw.find("?>");
        const std::string decl =
            m_raw.substr(0, end == std::string::npos ? std::min<std::size_t>(m_raw.size(), 512) : end);
        const std::size_t at = decl.find("encoding");
        if (at != std::string::npos) {
            std::size_t i = at + 8;
            while (i < decl.size() && (isSpace(decl[i]) || decl[i] == '='))
                ++i;
            if (i < decl.size() && (decl[i] == '"' || decl[i] == '\'')) {
                const std::size_t close = decl.find(decl[i], i + 1);
                if (close != std::string::npos)
                    encoding = decl.substr(i + 1, close - i - 1);
            }
        }
        // A declaration read as ASCII cannot be in two or four bytes a character.
        if (wide(text::upperAscii(encoding))) {
            error = "codifica dichiarata " + encoding + " in un file senza il segno d'ordine dei byte";
            return false;
        }
    }
    if (encoding.empty())
        encoding = "UTF-8";
    m_encoding = encoding;
    const std::string upper = text::upperAscii(encoding);
    if (upper != "UTF-8" && upper != "UTF8") {
        m_file->converter = iconv_open("UTF-8", encoding.c_str());
        if (m_file->converter == kNoConverter) {
            error = "codifica sconosciuta: " + encoding;
            return false;
        }
    }
    return true;
}

bool XmlDecoder::atEnd() const
{
    return m_rawEof && m_raw.empty();
}

bool XmlDecoder::decode(std::string& out, std::size_t chunk, std::string& error)
{
    if (m_raw.empty() || !m_rawEof)
        readRaw(chunk);
    if (std::ferror(m_file->stream.get())) {
        error = "errore di lettura del file: " + text::systemReason(errno);
        return false;
    }
    if (m_raw.empty())
        return true;
    if (m_file->converter == kNoConverter) {
        Stop stop = Stop::None;
        const std::size_t ok = validUtf8(reinterpret_cast<const unsigned char*>(m_raw.data()), m_raw.size(), stop);
        // What comes before a bad byte is passed on, so its line and column are known.
        out.append(m_raw, 0, ok);
        if (stop == Stop::NotXmlChar) {
            error = notXmlChar(std::string_view(m_raw).substr(ok));
            return false;
        }
        if (stop == Stop::NotUtf8 || (m_rawEof && ok < m_raw.size())) {
            error = "il testo non è UTF-8 valido (byte 0x" + hex(m_raw[ok]) + ")";
            return false;
        }
        m_raw.erase(0, ok);
        return true;
    }
    const std::size_t from = out.size();
    char* in = m_raw.data();
    std::size_t inLeft = m_raw.size();
    while (inLeft > 0) {
        const std::size_t old = out.size();
        out.resize(old + inLeft * 4 + 16);
        char* o = out.data() + old;
        std::size_t outLeft = out.size() - old;
        const std::size_t r = iconv(m_file->converter, &in, &inLeft, &o, &outLeft);
        out.resize(static_cast<std::size_t>(o - out.data()));
        if (r != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        if (errno == EINVAL && !m_rawEof)
            break; // a character split by the piece's end: the rest comes with the next piece
        error = "byte non valido per la codifica " + m_encoding + " (0x" + hex(*in) + ")";
        return false;
    }
    m_raw.erase(0, m_raw.size() - inLeft);
    // The converter passes U+FFFE and U+FFFF on as the characters they are.
    const std::size_t bad = firstNonCharacter(out, from);
    if (bad != std::string::npos) {
        error = notXmlChar(std::string_view(out).substr(bad));
        out.resize(bad);
        return false;
    }
    return true;
}

} // namespace zs::engine
