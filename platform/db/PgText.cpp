// The PostgreSQL backend's two encoders of a batch of rows, side by side: COPY's text format and
// array literals. Both write numbers in the C locale and date-times as "YYYY-MM-DD HH:MM:SS".

#include "db/Backend_p.h"
#include "db/PgText_p.h"
#include "text/ByteWords.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace zs::db {

/// Writes `dt` as "YYYY-MM-DD HH:MM:SS" (19 characters) at `o`; returns the end.
char* putDateTime(char* o, const time::DateTime& dt)
{
    const auto put = [&o](int value, int width) {
        for (int k = width - 1; k >= 0; --k, value /= 10)
            o[k] = static_cast<char>('0' + value % 10);
        o += width;
    };
    put(dt.year, 4), *o++ = '-', put(dt.month, 2), *o++ = '-', put(dt.day, 2), *o++ = ' ';
    put(dt.hour, 2), *o++ = ':', put(dt.minute, 2), *o++ = ':', put(dt.second, 2);
    return o;
}

namespace {

/// A text as a quoted element of a PostgreSQL array literal; `bits` gathers its bytes' bits, so
/// the caller learns whether the literal stays ASCII without reading it again. The run before
/// the first '"' or '\\' (most texts hold neither) is looked at eight bytes at a time.
void appendArrayText(std::string& a, std::string_view t, unsigned char& bits)
{
    a += '"';
    std::size_t i = 0;
    std::uint64_t words = 0;
    for (; i + 8 <= t.size(); i += 8) {
        const std::uint64_t w = text::loadWord(t.data() + i);
        if (text::wordHas(w, '"') || text::wordHas(w, '\\'))
            break;
        words |= w;
    }
    if (text::wordHasHigh(words))
        bits |= 0x80;
    std::size_t from = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        bits |= static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            a.append(t.data() + from, i - from);
            a += '\\';
            a += c;
            from = i + 1;
        }
    }
    a.append(t.data() + from, t.size() - from);
    a += '"';
}

/// `d` as a decimal text that reads back as exactly `d`. Most amounts have a few decimals: when
/// d is r / 10^k as the division rounds it (r a whole number below 2^53), a correctly rounded
/// reading of r·10^-k, such as the server's, gives d again, and r is printed with k decimals,
/// which is far cheaper than the shortest form; any other double is printed in that form.
char* putDouble(char* o, char* end, double d)
{
    static constexpr double kPowers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
    if (d != 0 && std::fabs(d) < 1e15) {
        for (int k = 0; k < 7; ++k) {
            const double scaled = d * kPowers[k];
            if (std::fabs(scaled) >= 9007199254740992.0)
                break;
            const std::int64_t r = std::llround(scaled);
            if (static_cast<double>(r) / kPowers[k] != d)
                continue;
            if (r < 0)
                *o++ = '-';
            char digits[24];
            char* const last = std::to_chars(digits, digits + sizeof digits, r < 0 ? -r : r).ptr;
            std::ptrdiff_t n = last - digits;
            if (n <= k) {
                *o++ = '0';
                *o++ = '.';
                for (std::ptrdiff_t z = n; z < k; ++z)
                    *o++ = '0';
                return std::copy(digits, last, o);
            }
            o = std::copy(digits, last - k, o);
            if (k > 0) {
                *o++ = '.';
                o = std::copy(last - k, last, o);
            }
            return o;
        }
    }
    return std::to_chars(o, end, d).ptr;
}

/// One element of a PostgreSQL array literal.
void appendArrayElement(std::string& a, const Value& v, unsigned char& bits)
{
    char buf[40];
    switch (v.type()) {
    case Value::Type::Null:
        a += "NULL";
        return;
    case Value::Type::Integer:
        a.append(buf, std::to_chars(buf, buf + sizeof buf, *v.toInt()).ptr);
        return;
    case Value::Type::Double: {
        const double d = *v.toDouble();
        if (std::isnan(d))
            a += "\"NaN\"";
        else if (std::isinf(d))
            a += d > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        else
            a.append(buf, putDouble(buf, buf + sizeof buf, d));
        return;
    }
    case Value::Type::Boolean:
        a += *v.toInt() != 0 ? 't' : 'f';
        return;
    case Value::Type::DateTime: {
        char* o = buf;
        *o++ = '"';
        o = putDateTime(o, *v.toDateTime());
        *o++ = '"';
        a.append(buf, o);
        return;
    }
    case Value::Type::Text:
        appendArrayText(a, *v.text(), bits);
        return;
    }
}

} // namespace

void buildArrayBatch(const Value* values, std::size_t columns, std::size_t rows, ArrayBatch& out)
{
    out.arrays.resize(columns);
    out.ascii.assign(columns, true);
    for (std::size_t c = 0; c < columns; ++c) {
        std::string& a = out.arrays[c];
        a.assign(1, '{');
        unsigned char bits = 0; // only texts can bring other than ASCII
        const Value* v = values + c;
        for (std::size_t r = 0; r < rows; ++r, v += columns) {
            if (r)
                a += ',';
            appendArrayElement(a, *v, bits);
        }
        a += '}';
        out.ascii[c] = (bits & 0x80) == 0;
    }
}

namespace {

/// A text as a field of COPY's text format.
void appendCopyText(std::string& out, std::string_view t)
{
    std::size_t from = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c != '\\' && c != '\t' && c != '\n' && c != '\r')
            continue;
        out.append(t.data() + from, i - from);
        out += '\\';
        out += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
        from = i + 1;
    }
    out.append(t.data() + from, t.size() - from);
}

} // namespace

void buildCopyRows(const Value* values, std::size_t columns, std::size_t rows, std::string& out)
{
    out.clear();
    char buf[40];
    const Value* v = values;
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c, ++v) {
            if (c)
                out += '\t';
            switch (v->type()) {
            case Value::Type::Null:
                out += "\\N";
                break;
            case Value::Type::Integer:
                out.append(buf, std::to_chars(buf, buf + sizeof buf, *v->toInt()).ptr);
                break;
            case Value::Type::Double: {
                const double d = *v->toDouble();
                if (std::isnan(d))
                    out += "NaN";
                else if (std::isinf(d))
                    out += d > 0 ? "Infinity" : "-Infinity";
                else
                    out.append(buf, putDouble(buf, buf + sizeof buf, d));
                break;
            }
            case Value::Type::Boolean:
                out += *v->toInt() != 0 ? 't' : 'f';
                break;
            case Value::Type::DateTime:
                out.append(buf, putDateTime(buf, *v->toDateTime()));
                break;
            case Value::Type::Text:
                appendCopyText(out, *v->text());
                break;
            }
        }
        out += '\n';
    }
}

} // namespace zs::db
