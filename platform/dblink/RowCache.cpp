/*
 * Encodes the used columns of remote rows as tagged values, stores them in blocks charged against
 * one byte budget for the whole process, and indexes each row by the hash of its lookup key. A
 * reader calls add for every row, then finish, and only then find, because find binary-searches
 * the index that finish sorts. Every RowCache shares the budget counter: take adds to it and the
 * destructor subtracts what that cache took. cacheKey and keyHash give the hash that a row is
 * filed under and that a lookup asks for.
 */
#include "dblink/RowCache.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace zs::dblink {

namespace {

// Shared by every cache in the process across threads, hence atomic; it only ever holds bytes some
// live cache has taken.
std::atomic<std::size_t> g_cachedBytes{0};

/// Takes `bytes` of the process's cache budget; false (nothing taken) when they do not fit.
bool takeBudget(std::size_t bytes)
{
    // When the exchange fails, `used` is reloaded with the current total and the fit is checked
    // again, so two threads cannot both pass the check and together go past kCacheBytes. With 47
    // MiB used, a 1 MiB block still fits (48 MiB is not above the budget), and the next 1 MiB is
    // refused.
    std::size_t used = g_cachedBytes.load();
    do {
        if (used + bytes > kCacheBytes)
            return false;
    } while (!g_cachedBytes.compare_exchange_weak(used, used + bytes));
    return true;
}

// A cached row's values: each a tag byte and its value.
enum Tag : unsigned char { kNullTag, kIntegerTag, kRealTag, kTextTag };

} // namespace

std::size_t cachedBytes()
{
    return g_cachedBytes.load();
}

void encodeValue(std::string& out, const db::Value& v)
{
    char bytes[8];
    switch (v.type()) {
    case db::Value::Type::Null:
        out += static_cast<char>(kNullTag);
        return;
    case db::Value::Type::Integer:
    case db::Value::Type::Boolean: {
        // A value that gives no integer is stored as 0.
        const std::int64_t i = v.toInt().value_or(0);
        std::memcpy(bytes, &i, 8);
        out += static_cast<char>(kIntegerTag);
        out.append(bytes, 8);
        return;
    }
    case db::Value::Type::Double: {
        const double d = v.toDouble().value_or(0);
        std::memcpy(bytes, &d, 8);
        out += static_cast<char>(kRealTag);
        out.append(bytes, 8);
        return;
    }
    // Text, and any type not handled above, is stored as text. If the value holds no text of its
    // own, its toString form is kept in `other` so that `t` refers to a string that outlives the
    // append.
    default: {
        const std::string* text = v.text();
        const std::string other = text ? std::string() : v.toString();
        const std::string& t = text ? *text : other;
        const auto n = static_cast<std::uint32_t>(t.size());
        std::memcpy(bytes, &n, 4);
        out += static_cast<char>(kTextTag);
        out.append(bytes, 4);
        out += t;
    }
    }
}

// Steps by the tag: 1 byte for null, 9 for a number, and 5 plus the stored length for text, so
// "abc" takes 8 bytes. `p` must point at a tag written by encodeValue.
const char* skipValue(const char* p)
{
    switch (static_cast<unsigned char>(*p)) {
    case kNullTag:
        return p + 1;
    case kIntegerTag:
    case kRealTag:
        return p + 9;
    default: {
        std::uint32_t n = 0;
        std::memcpy(&n, p + 1, 4);
        return p + 5 + n;
    }
    }
}

void resultEncoded(sqlite3_context* ctx, const char* p)
{
    switch (static_cast<unsigned char>(*p)) {
    case kNullTag:
        sqlite3_result_null(ctx);
        break;
    case kIntegerTag: {
        std::int64_t i = 0;
        std::memcpy(&i, p + 1, 8);
        sqlite3_result_int64(ctx, i);
        break;
    }
    case kRealTag: {
        double d = 0;
        std::memcpy(&d, p + 1, 8);
        sqlite3_result_double(ctx, d);
        break;
    }
    default: {
        std::uint32_t n = 0;
        std::memcpy(&n, p + 1, 4);
        // SQLITE_TRANSIENT makes SQLite copy the text, so the result does not depend on the block
        // outliving the call.
        sqlite3_result_text(ctx, p + 5, static_cast<int>(n), SQLITE_TRANSIENT);
    }
    }
}

RowCache::~RowCache()
{
    // Gives back exactly what take recorded, whether the cache was finished or its fill failed
    // part way.
    g_cachedBytes -= m_taken;
}

bool RowCache::add(const std::string& row, std::uint64_t keyHash)
{
    // A new block is started when there is none or when the row does not fit in the rest of the
    // current one. A row larger than kBlockBytes gets a block of its own size, and the unused tail
    // of the old block stays charged.
    if (m_blocks.empty() || m_blockUsed + row.size() > m_blockSize) {
        const std::size_t size = std::max(kBlockBytes, row.size());
        if (!take(size))
            return false;
        m_blocks.push_back(std::make_unique<char[]>(size));
        m_blockSize = size;
        m_blockUsed = 0;
    }
    // Row pointers and index entries grow together and are charged first: by 4096 slots at the
    // least, otherwise by doubling. At capacity 4096, the cache charges 4096 × (pointer + Entry)
    // more.
    if (m_rows.size() == m_rows.capacity()) {
        const std::size_t more = std::max<std::size_t>(4096, m_rows.capacity());
        if (!take(more * (sizeof(const char*) + sizeof(Entry))))
            return false;
        m_rows.reserve(m_rows.capacity() + more);
        m_index.reserve(m_rows.capacity());
    }
    // The pointer stays valid because a block's array is never moved; only the vector holding the
    // blocks grows.
    char* at = m_blocks.back().get() + m_blockUsed;
    std::memcpy(at, row.data(), row.size());
    m_blockUsed += row.size();
    // The entry's row number is the row's place in m_rows, so the numbers find returns are the
    // ones row() takes.
    m_index.push_back({keyHash, static_cast<std::uint32_t>(m_rows.size())});
    m_rows.push_back(at);
    return true;
}

void RowCache::finish()
{
    // Entries are ordered by hash, then by row number, so the rows of one hash come out in the
    // remote table's order.
    std::sort(m_index.begin(), m_index.end());
}

void RowCache::find(std::uint64_t keyHash, std::vector<std::uint32_t>& out) const
{
    // Row 0 sorts first among equal hashes, so the search lands on the first entry of this hash.
    auto it = std::lower_bound(m_index.begin(), m_index.end(), Entry{keyHash, 0});
    for (; it != m_index.end() && it->hash == keyHash; ++it)
        out.push_back(it->row);
}

bool RowCache::take(std::size_t bytes)
{
    if (!takeBudget(bytes))
        return false;
    m_taken += bytes;
    return true;
}

// Numbers, booleans and texts that read wholly as a number, blanks allowed around them, get "n"
// and the number to 17 digits; every other value gets "t" and its text. " 42 " reads as 42 and its
// end reaches '\0', giving "n42"; "42a" stops at 'a', giving "t42a"; an empty or all-blank text
// never reaches strtod.
std::string cacheKey(const db::Value& v)
{
    double number = 0;
    bool numeric = false;
    if (v.type() == db::Value::Type::Integer || v.type() == db::Value::Type::Double ||
        v.type() == db::Value::Type::Boolean) {
        number = v.toDouble().value_or(0);
        numeric = true;
    } else if (const std::string* t = v.text()) {
        char* end = nullptr;
        const char* begin = t->c_str();
        while (*begin == ' ')
            ++begin;
        if (*begin) {
            number = std::strtod(begin, &end);
            while (end && *end == ' ')
                ++end;
            numeric = end && *end == '\0';
        }
    }
    if (numeric) {
        char buf[40];
        // Folding -0.0 into 0.0 gives both the key "n0".
        std::snprintf(buf, sizeof buf, "n%.17g", number == 0 ? 0.0 : number);
        return buf;
    }
    return "t" + v.toString();
}

std::uint64_t keyHash(const std::string& key)
{
    return std::hash<std::string>{}(key);
}

} // namespace zs::dblink
