#pragma once
// The lookup cache of the linked tables: the used columns of a remote table's rows, each row its
// values encoded one after another into blocks, indexed by the hash of the row's lookup key.
// Every byte the caches hold is taken from one budget for the whole process. Internal to the
// module.

#include "db/Value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3_context;

namespace zs::dblink {

/// What the caches of the process hold together at the most.
inline constexpr std::size_t kCacheBytes = std::size_t{48} << 20;
/// The rows are written one after another into blocks of this size.
inline constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

/// The bytes the caches of the process hold now.
std::size_t cachedBytes();

/// A value appended to an encoded row: a tag byte and its value (8 bytes for a number, a 4-byte
/// length and the bytes for a text).
void encodeValue(std::string& out, const db::Value& v);
/// The next value of an encoded row.
const char* skipValue(const char* p);
/// The encoded value at `p` as the result of a column.
void resultEncoded(sqlite3_context* ctx, const char* p);

/// The key a value is looked up by in the cache. Values SQLite may find equal after its type
/// conversions get the same key (numbers and numeric texts by their number), so the cache gives
/// every row SQLite would take, and SQLite's own check drops the rest.
std::string cacheKey(const db::Value& v);
/// The hash a row is indexed by: that of its key columns' cacheKey, each followed by '\x1f'.
std::uint64_t keyHash(const std::string& key);

/// The used columns of every row of the remote table, read once by a statement, with the hash
/// of each row's lookup key: a lookup gives the rows of its key's hash (SQLite's own check
/// drops a row of another key that shares it). Every byte it holds is taken from the process's
/// budget and given back with it.
class RowCache {
  public:
    RowCache() = default;
    RowCache(const RowCache&) = delete;
    RowCache& operator=(const RowCache&) = delete;
    ~RowCache();

    /// Appends an encoded row; false when the budget is used up (the cache is then useless).
    bool add(const std::string& row, std::uint64_t keyHash);
    void finish();

    /// The rows whose key has this hash, in the remote table's order.
    void find(std::uint64_t keyHash, std::vector<std::uint32_t>& out) const;
    const char* row(std::uint32_t r) const { return m_rows[r]; }
    std::size_t bytes() const { return m_taken; }

  private:
    struct Entry {
        std::uint64_t hash;
        std::uint32_t row;
        bool operator<(const Entry& o) const { return hash != o.hash ? hash < o.hash : row < o.row; }
    };
    bool take(std::size_t bytes);

    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_blockSize = 0, m_blockUsed = 0;
    std::vector<const char*> m_rows;
    std::vector<Entry> m_index;
    std::size_t m_taken = 0;
};

} // namespace zs::dblink
