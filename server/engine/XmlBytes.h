#pragma once
// What a byte and a character mean to the import's XML reader: one table look-up a byte for its
// scans, XML's names and characters, and the reading of one reference ("&name;", "&#65;").
// Shared by the tokenizer (XmlPullReader) and the document type declaration (XmlDtd); inline,
// since the scans run once a byte of every data file.

#include "text/ByteWords.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zs::engine::xmlbytes {

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool allSpace(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), isSpace);
}

// What a byte means to the scans, one bit a scan: a table look-up a byte instead of a
// comparison a character.
inline constexpr unsigned char kTagStop = 1;      // ends a run inside a tag: a quote, '>' or '<'
inline constexpr unsigned char kNameEnd = 2;      // ends an attribute's name: '=' or a blank
inline constexpr unsigned char kTextSpecial = 4;  // decodeEntities() must look at it in text
inline constexpr unsigned char kValueSpecial = 8; // ... and in an attribute's value
inline constexpr unsigned char kNameStart = 16;   // an ASCII character a name may begin with
inline constexpr unsigned char kNameChar = 32;    // ... and one it may hold

struct ByteClasses {
    unsigned char of[256] = {};
    constexpr ByteClasses()
    {
        for (unsigned char c : {'"', '\'', '>', '<'})
            of[c] |= kTagStop;
        for (unsigned char c : {'=', ' ', '\t', '\n', '\r'})
            of[c] |= kNameEnd;
        for (unsigned char c : {'&', ']'})
            of[c] |= kTextSpecial;
        for (unsigned char c : {'&', '<', '\n', '\t'})
            of[c] |= kValueSpecial;
        for (int c = 0; c < 128; ++c) {
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
            if (letter)
                of[c] |= kNameStart | kNameChar;
            if (letter || (c >= '0' && c <= '9') || c == '-' || c == '.')
                of[c] |= kNameChar;
        }
    }
};
inline constexpr ByteClasses kClasses;

inline unsigned char classOf(char c)
{
    return kClasses.of[static_cast<unsigned char>(c)];
}

/// The first character of `s` that decodeEntities() must look at ('&' and ']' in text; '&', '<',
/// a line feed or a tab in an attribute), or npos. Eight bytes at a time: most values hold none.
inline std::size_t firstSpecial(std::string_view s, bool attribute)
{
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        const std::uint64_t w = text::loadWord(s.data() + i);
        if (text::wordHas(w, '&') ||
            (attribute ? text::wordHas(w, '<') || text::wordHas(w, '\n') || text::wordHas(w, '\t')
                       : text::wordHas(w, ']')))
            break;
    }
    const unsigned char special = attribute ? kValueSpecial : kTextSpecial;
    for (; i < s.size(); ++i)
        if (classOf(s[i]) & special)
            return i;
    return std::string_view::npos;
}

/// Whether a character beyond ASCII may begin an XML name, or stand in one.
inline bool nameStartBeyondAscii(char32_t c)
{
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
inline bool nameCharBeyondAscii(char32_t c)
{
    return nameStartBeyondAscii(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

/// Whether `c` is a character an XML document may hold at all.
inline bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

/// The character that begins at s[i] (the reader's text is valid UTF-8) and its length in bytes.
inline char32_t characterAt(std::string_view s, std::size_t i, std::size_t& length)
{
    const auto b = static_cast<unsigned char>(s[i]);
    length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + length > s.size()) {
        length = 1;
        return 0;
    }
    char32_t c = b & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return c;
}

/// Whether `s` is a name (`nmtoken` false) or a name token (any name character first).
inline bool isNameBeyondAscii(std::string_view s, bool nmtoken = false)
{
    for (std::size_t i = 0; i < s.size();) {
        const bool first = i == 0 && !nmtoken;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            if (!(classOf(s[i]) & (first ? kNameStart : kNameChar)))
                return false;
            ++i;
            continue;
        }
        std::size_t length = 1;
        const char32_t c = characterAt(s, i, length);
        if (!(first ? nameStartBeyondAscii(c) : nameCharBeyondAscii(c)))
            return false;
        i += length;
    }
    return true;
}

/// Whether `s` is an XML name: a letter, '_' or ':' first, then those, digits, '-', '.' and the
/// characters beyond ASCII that XML lets a name hold. An ASCII name takes one look a byte.
inline bool isName(std::string_view s)
{
    if (s.empty())
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 1;
    while (i < s.size() && (kClasses.of[p[i]] & kNameChar))
        ++i;
    const bool ascii = i == s.size() && (kClasses.of[p[0]] & kNameStart);
    return ascii || ((p[0] >= 0x80 || (i < s.size() && p[i] >= 0x80)) && isNameBeyondAscii(s));
}

inline bool isNmtoken(std::string_view s)
{
    return !s.empty() && isNameBeyondAscii(s, true);
}

/// The length of the run of name characters (ASCII name bytes and any byte beyond ASCII) that
/// begins at s[i]; isName() decides whether it is one.
inline std::size_t nameRun(std::string_view s, std::size_t i)
{
    std::size_t j = i;
    while (j < s.size() && ((classOf(s[j]) & kNameChar) || static_cast<unsigned char>(s[j]) >= 0x80))
        ++j;
    return j - i;
}

/// The characters of UTF-8 text `s` (the bytes that begin one).
inline long long characters(std::string_view s)
{
    long long n = 0;
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

/// The line feeds in `s`, found by memchr (a line is many bytes long).
inline std::size_t countLines(std::string_view s)
{
    std::size_t n = 0;
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p < end) {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (!lf)
            break;
        ++n;
        p = static_cast<const char*>(lf) + 1;
    }
    return n;
}

/// One reference read where s[i] is '&': a character's ("&#65;", "&#x41;", with any number of
/// leading zeros), a named entity's ("&name;"), or none.
struct Reference {
    enum class Kind {
        NotOne,       ///< '&' followed by no reference at all
        BadCharacter, ///< "&#…;" naming no character XML allows; `name` is what stands between
        Character,    ///< `code`
        Named,        ///< `name`
    };
    Kind kind = Kind::NotOne;
    char32_t code = 0;
    std::string_view name;
    std::size_t end = 0; ///< the index of its ';'
};

inline Reference readReference(std::string_view s, std::size_t i)
{
    Reference r;
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
        const bool hexForm = j + 1 < s.size() && s[j + 1] == 'x';
        j += hexForm ? 2 : 1;
        const std::size_t digitsFrom = j;
        unsigned long value = 0;
        for (; j < s.size(); ++j) {
            const char d = s[j];
            int v = -1;
            if (d >= '0' && d <= '9')
                v = d - '0';
            else if (hexForm && d >= 'a' && d <= 'f')
                v = d - 'a' + 10;
            else if (hexForm && d >= 'A' && d <= 'F')
                v = d - 'A' + 10;
            if (v < 0)
                break;
            // Beyond the last character every value is as wrong: it stops growing there.
            value = std::min<unsigned long>(value * (hexForm ? 16u : 10u) + static_cast<unsigned long>(v), 0x110000);
        }
        if (j < s.size() && s[j] == ';' && j > digitsFrom) {
            r.end = j;
            r.name = s.substr(i + 1, j - i - 1);
            r.code = static_cast<char32_t>(value);
            r.kind = isXmlChar(r.code) ? Reference::Kind::Character : Reference::Kind::BadCharacter;
            return r;
        }
        // Something else before the ';': named in the refusal when it is short.
        const std::size_t semi = s.substr(0, i + 34).find(';', i + 1);
        if (semi != std::string_view::npos) {
            r.end = semi;
            r.name = s.substr(i + 1, semi - i - 1);
            r.kind = Reference::Kind::BadCharacter;
        }
        return r;
    }
    j += nameRun(s, j);
    if (j < s.size() && s[j] == ';' && isName(s.substr(i + 1, j - i - 1))) {
        r.end = j;
        r.name = s.substr(i + 1, j - i - 1);
        r.kind = Reference::Kind::Named;
    }
    return r;
}

/// The predefined entity `name` stands for, or 0.
inline char predefinedEntity(std::string_view name)
{
    if (name == "lt")
        return '<';
    if (name == "gt")
        return '>';
    if (name == "amp")
        return '&';
    if (name == "quot")
        return '"';
    if (name == "apos")
        return '\'';
    return 0;
}

} // namespace zs::engine::xmlbytes
