#pragma once
// The two texts in which the PostgreSQL backend sends a batch of rows: COPY's text format (the
// bulk load in a transaction handed to the libpq session) and one array literal a column (the
// rows spread by unnest() in one ODBC statement, where COPY cannot serve).

#include "db/Value.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zs::db {

/// A batch of rows for PostgreSQL: as COPY text (`copy`, built beside the caller's work while
/// the previous batch still runs) and, where COPY cannot serve, as one array literal a column
/// ("{1,2}", "{\"a\",NULL}"). Its strings keep their storage from batch to batch.
struct ArrayBatch {
    std::string copy;
    std::vector<std::string> arrays;
    std::vector<bool> ascii; ///< per column: the literal holds only ASCII characters
};

/// Replaces `out` by `rows` rows of `values` (a value per column, row after row) in COPY's text
/// format: fields split by tabs, rows ended by newlines, NULL as \N, backslash, tab, newline
/// and carriage return escaped, numbers in the C locale, date-times "YYYY-MM-DD HH:MM:SS".
void buildCopyRows(const Value* values, std::size_t columns, std::size_t rows, std::string& out);

/// Fills `out` with `rows` rows of `values` (one value a column, row after row).
void buildArrayBatch(const Value* values, std::size_t columns, std::size_t rows, ArrayBatch& out);

} // namespace zs::db
