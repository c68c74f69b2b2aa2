// The linked tables' lookup plan as tables of cases: a filter's plan text, the keys of an
// `in (…)` list in queries of 500, when a statement asks the remote table's size and reads it
// into a cache, which integer keys are answered from windows, and the cache's keys.

#include "dblink/LookupPlan.h"
#include "dblink/RowCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace zs;
using namespace zs::dblink;

namespace {

// The plan text is 16 hex digits of `used`, then '|', then "column:op" pairs, op being the Compare
// number, so an in-list equality on column 1 reads "1:2:in". Each case is checked both ways:
// text() must write it, and parse must give back the same bits and constraints.
TEST(LookupPlan, PlanTextsReadBackAndNameTheColumnsRead)
{
    // Every bit set, which is also a default Plan's `used`, so the first case's empty plan writes
    // "ffffffffffffffff|".
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    const struct {
        const char* name;
        Plan plan;
        std::size_t tableColumns;
        std::string text;
        bool lookup;
        std::vector<int> columns;
    } cases[] = {
        {"no constraint: a scan of every column", {}, 3, "ffffffffffffffff|", false, {0, 1, 2}},
        {"a list of keys on the second column",
         {5, {{1, Compare::Equal, true}}},
         3,
         "0000000000000005|1:2:in",
         true,
         {0, 1, 2}},
        {"equalities on two columns, none read but theirs",
         {0, {{0, Compare::Equal, false}, {2, Compare::Equal, false}}},
         4,
         "0000000000000000|0:2,2:2",
         true,
         {0, 2}},
        {"a range is no lookup",
         {2, {{0, Compare::AtLeast, false}, {0, Compare::Less, false}}},
         3,
         "0000000000000002|0:32,0:16",
         false,
         {0, 1}},
        {"an equality beside a range is no lookup",
         {1, {{0, Compare::Equal, false}, {1, Compare::Greater, false}}},
         2,
         "0000000000000001|0:2,1:4",
         false,
         {0, 1}},
        {"the last bit stands for every column from the 64th on",
         {std::uint64_t{1} << 63, {}},
         66,
         "8000000000000000|",
         false,
         {63, 64, 65}},
        {"every column of a wide table",
         {kAll, {{64, Compare::AtMost, false}}},
         65,
         "ffffffffffffffff|64:8",
         false,
         [] {
             // Columns 0 to 64: bits 0 to 62 name their own columns, and bit 63 stands for 63 and
             // 64.
             std::vector<int> all(65);
             for (int i = 0; i < 65; ++i)
                 all[static_cast<std::size_t>(i)] = i;
             return all;
         }()},
    };
    // isLookup and usedColumns are asked of the parsed plan, so they test what parse rebuilt as
    // well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.plan.text(), c.text);
        const Plan back = Plan::parse(c.text.c_str());
        EXPECT_EQ(back.used, c.plan.used);
        ASSERT_EQ(back.constraints.size(), c.plan.constraints.size());
        for (std::size_t i = 0; i < back.constraints.size(); ++i) {
            EXPECT_EQ(back.constraints[i].column, c.plan.constraints[i].column);
            EXPECT_EQ(back.constraints[i].op, c.plan.constraints[i].op);
            EXPECT_EQ(back.constraints[i].inList, c.plan.constraints[i].inList);
        }
        EXPECT_EQ(back.isLookup(), c.lookup);
        // Constraint columns are added to the used ones: "equalities on two columns" has no used
        // bit yet reads {0, 2}, and "a range" has bit 1 plus constraint column 0, giving {0, 1}.
        EXPECT_EQ(back.usedColumns(c.tableColumns), c.columns);
    }
    // A filter without a plan reads every column.
    EXPECT_EQ(Plan::parse(nullptr).usedColumns(2), (std::vector<int>{0, 1}));
}

// Decimal literals from `from` to `to`, both included.
std::vector<std::string> numbers(int from, int to)
{
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i)
        out.push_back(std::to_string(i));
    return out;
}

TEST(LookupPlan, TheKeysOfAListGoFiveHundredAQuery)
{
    // The single term expected for keys 1 to 500, joined by ", " as keyTerms joins them.
    const std::string first500 = "id in (" + [] {
        std::string list;
        for (const std::string& n : numbers(1, 500))
            list += (list.empty() ? "" : ", ") + n;
        return list;
    }() + ")";
    // 501 keys are one full list plus "id = 501", since a lone key is an equality; 1002 keys split
    // 500, 500 and 2.
    const struct {
        const char* name;
        std::vector<std::string> literals;
        std::vector<std::string> terms;
    } cases[] = {
        {"no key", {}, {}},
        {"one key is an equality", {"'A1'"}, {"id = 'A1'"}},
        {"two keys are a list", {"1", "2"}, {"id in (1, 2)"}},
        {"five hundred keys are one list", numbers(1, 500), {first500}},
        {"the five hundred and first goes alone", numbers(1, 501), {first500, "id = 501"}},
        {"a thousand and two keys: two lists and a pair",
         numbers(1, 1002),
         {first500,
          "id in (" +
              [] {
                  std::string list;
                  for (const std::string& n : numbers(501, 1000))
                      list += (list.empty() ? "" : ", ") + n;
                  return list;
              }() +
              ")",
          "id in (1001, 1002)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyTerms("id", c.literals), c.terms);
    }
}

// Each case feeds one statement's filters with their key counts and records the filter, counted
// from 1, that asks the size and the one that fills. With 2000 rows, 32 lookups × 64 = 2048 passes
// the table while 31 × 64 = 1984 does not, so the fill comes at 32; with 1000 rows, 16 × 64 = 1024
// passes it at once.
TEST(LookupPlan, ATableIsReadIntoACacheOnceItsLookupsCostMoreThanReadingIt)
{
    const struct {
        const char* name;
        std::vector<std::size_t> keysPerFilter; // the filters of one statement
        long long remoteRows;                   // as the remote tells it; -1: it cannot
        bool fits;                              // the used columns fit the budget
        int askedAt;                            // the filter that asks the size; 0: none
        int filledAt;                           // the filter that reads the cache; 0: none
        // A list counts all its keys: {10, 5, 3} reaches 10, 15, then 18, so the third filter asks
        // and fills.
        int fills;                              // caches read in all
    } cases[] = {
        {"fifteen lookups ask nothing", std::vector<std::size_t>(15, 1), 10, true, 0, 0, 0},
        {"the sixteenth asks the size, and a small table is read at once", std::vector<std::size_t>(40, 1), 1000, true,
         16, 16, 1},
        {"a larger table once 64 rows a lookup cover it", std::vector<std::size_t>(40, 1), 2000, true, 16, 32, 1},
        {"an empty table is read too", std::vector<std::size_t>(20, 1), 0, true, 16, 16, 1},
        {"a table of unknown size is never read", std::vector<std::size_t>(100, 1), -1, true, 16, 0, 0},
        {"a table too large for its lookups is asked once and not read", std::vector<std::size_t>(100, 1), 1000000,
         true, 16, 0, 0},
        {"a cache that does not fit is not tried again", std::vector<std::size_t>(100, 1), 100, false, 16, 16, 1},
        {"each key of a list counts", {20, 1}, 100, true, 1, 1, 1},
        {"a list that reaches the sixteenth key", {10, 5, 3}, 100, true, 3, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Column 0 used and an equality on it; here the text only names the plan.
        LookupPlan lookup("0000000000000001|0:2");
        int asked = 0, askedAt = 0, filledAt = 0, fills = 0;
        for (std::size_t f = 0; f < c.keysPerFilter.size(); ++f) {
            lookup.count(c.keysPerFilter[f]);
            // Per filter: count, then answer AskSize with setRemoteRows, then answer Fill with
            // setCache in the same filter. After that the step must be None, so neither is asked
            // again.
            if (lookup.cacheStep() == LookupPlan::CacheStep::AskSize) {
                ++asked;
                askedAt = askedAt ? askedAt : static_cast<int>(f) + 1;
                lookup.setRemoteRows(c.remoteRows);
            }
            if (lookup.cacheStep() == LookupPlan::CacheStep::Fill) {
                ++fills;
                filledAt = filledAt ? filledAt : static_cast<int>(f) + 1;
                lookup.setCache(c.fits ? std::make_shared<const RowCache>() : nullptr);
            }
            EXPECT_EQ(lookup.cacheStep(), LookupPlan::CacheStep::None) << "filter " << f + 1;
        }
        EXPECT_EQ(asked, c.askedAt ? 1 : 0);
        EXPECT_EQ(askedAt, c.askedAt);
        EXPECT_EQ(filledAt, c.filledAt);
        EXPECT_EQ(fills, c.fills);
        // A cache is held only when one was filled and fitted; a null cache stays refused.
        EXPECT_EQ(lookup.cache() != nullptr, c.fills > 0 && c.fits);
    }
}

/// A remote table of integer keys (a row each, in the order given) and a text column; after the
/// numbers, rows whose key is a text (as a SQLite column orders them).
struct Remote {
    std::vector<std::int64_t> keys; // ascending
    std::size_t textKeys = 0;

    // Integer-key rows that `take` accepts, in table order and up to `limit`. When `texts` is set,
    // text-key rows follow if room is left, as they sort after numbers.
    db::RecordSet rows(const std::function<bool(std::int64_t)>& take, std::size_t limit, bool texts) const
    {
        std::vector<std::vector<db::Value>> out;
        for (std::int64_t k : keys)
            if (out.size() < limit && take(k))
                out.push_back({db::Value(k), db::Value("riga " + std::to_string(k))});
        for (std::size_t t = 0; t < textKeys && out.size() < limit && texts; ++t)
            out.push_back({db::Value("senza codice"), db::Value("riga senza codice")});
        return db::RecordSet({{"id", db::Value::Type::Integer}, {"nome", db::Value::Type::Text}}, std::move(out));
    }
    // Every row of the key and no text rows: what a keyed query gives, and the test's reference
    // answer.
    db::RecordSet equal(std::int64_t key) const
    {
        return rows([key](std::int64_t k) { return k == key; }, keys.size(), false);
    }
    // The rows from `from` on, at most kWindowRows of them, as a window read gets them.
    db::RecordSet window(std::int64_t from) const
    {
        return rows([from](std::int64_t k) { return k >= from; }, kWindowRows, true);
    }
};

// From `from` to `to`, both included, stepping down when `step` is negative.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to, std::int64_t step = 1)
{
    std::vector<std::int64_t> out;
    for (std::int64_t k = from; step > 0 ? k <= to : k >= to; k += step)
        out.push_back(k);
    return out;
}

TEST(LookupPlan, AscendingIntegerKeysAreAnsweredAWindowAtATime)
{
    // Keys 1 to 8, then 600 rows of key 9, then 10 to 20, so a window from 9 holds only 9s.
    std::vector<std::int64_t> sixHundredNines = range(1, 8);
    sixHundredNines.insert(sixHundredNines.end(), 600, 9);
    for (std::int64_t k = 10; k <= 20; ++k)
        sixHundredNines.push_back(k);
    // Keys 1 to 9, then 10000 to 90000 by 10000.
    std::vector<std::int64_t> farApart = range(1, 9);
    for (std::int64_t k = 10000; k <= 90000; k += 10000)
        farApart.push_back(k);
    std::vector<std::int64_t> twice;
    // Each key 1 to 100 twice in a row.
    for (std::int64_t k = 1; k <= 100; ++k)
        twice.insert(twice.end(), {k, k});
    const struct {
        const char* name;
        std::vector<std::int64_t> remote;
        std::vector<std::int64_t> keys;
        std::size_t textKeys;
        int keyed;   // keyed queries for one key
        // In the first case the window from 9 holds rows 9 to 508 and answers 9 to 507; 508 reads
        // the next window, which answers up to 1000: 8 keyed lookups and 2 windows. Against the
        // table 1 to 100000, far-apart keys find only 9 below the window's last row 508, so the
        // nine far keys go keyed: 8 + 9 = 17.
        int windows; // windows read
    } cases[] = {
        {"eight keyed queries, then windows of 500 rows", range(1, 2000), range(1, 1000), 0, 8, 2},
        {"a window past the table's end answers every key from its first on", range(1, 50), range(1, 100), 0, 8, 1},
        {"keys in descending order are each a keyed query", range(1, 2000), range(1000, 1, -1), 0, 1000, 0},
        {"a key looked up twice breaks the ascent", range(1, 200), twice, 0, 200, 0},
        {"a window answering only its own key stops the windows", range(1, 100000), farApart, 0, 17, 1},
        {"a window whose rows all have the one key is of no use", sixHundredNines, range(1, 20), 0, 20, 1},
        {"a window ending in text keys holds every number from its first on", range(1, 100), range(1, 200), 1000, 8, 1},
        {"keys missing from the table are answered from the window too", range(2, 4000, 2), range(1, 1000), 0, 8, 1},
    };
    // For each key: count, then takeKey. ReadWindow hands the remote window to takeWindow, and a
    // key left unanswered goes as a keyed query. The rows are then compared with equal(key) in
    // count and second column, so a window answer must match the keyed query.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Remote remote{c.remote, c.textKeys};
        LookupPlan lookup("0000000000000003|0:2");
        int keyed = 0, windows = 0;
        for (const std::int64_t key : c.keys) {
            lookup.count(1);
            std::optional<db::RecordSet> rows;
            const LookupPlan::KeyStep step = lookup.takeKey(key, 0, rows);
            bool answered = step == LookupPlan::KeyStep::Answered;
            if (step == LookupPlan::KeyStep::ReadWindow) {
                ++windows;
                // Field 0 is the key's place in Remote's rows.
                answered = lookup.takeWindow(remote.window(key), key, 0, rows);
            }
            if (!answered) {
                ++keyed;
                rows = remote.equal(key);
            }
            ASSERT_TRUE(rows) << key;
            const db::RecordSet expected = remote.equal(key);
            ASSERT_EQ(rows->rowCount(), expected.rowCount()) << key;
            for (std::size_t r = 0; r < expected.rowCount(); ++r)
                EXPECT_EQ(rows->at(r, 1), expected.at(r, 1)) << key;
        }
        EXPECT_EQ(keyed, c.keyed);
        EXPECT_EQ(windows, c.windows);
    }
}

// 9007199254740993 and 9007199254740992 become the same double, so they print alike. An empty text
// gets "t" while 0 gets "n0".
TEST(RowCacheKeys, ValuesSqliteFindsEqualShareAKey)
{
    const struct {
        const char* name;
        db::Value a, b;
        bool same;
    } cases[] = {
        {"an integer and its text", db::Value(std::int64_t{42}), db::Value("42"), true},
        {"an integer and its real", db::Value(std::int64_t{42}), db::Value(42.0), true},
        {"a numeric text with blanks around", db::Value(" 42 "), db::Value(std::int64_t{42}), true},
        {"a numeric text in another form", db::Value("4.2e1"), db::Value(std::int64_t{42}), true},
        {"nought and minus nought", db::Value(0.0), db::Value(-0.0), true},
        {"a boolean is its number", db::Value(true), db::Value(std::int64_t{1}), true},
        {"a text that only starts with the number", db::Value("42a"), db::Value(std::int64_t{42}), false},
        {"texts differing in case", db::Value("Abc"), db::Value("abc"), false},
        {"an empty text is no number", db::Value(""), db::Value(std::int64_t{0}), false},
        // Integers past a real's precision share a key: SQLite's own check tells their rows apart.
        {"integers a real cannot tell apart", db::Value(std::int64_t{9007199254740993}),
         db::Value(std::int64_t{9007199254740992}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys are printed, so a failure shows which form differs.
        EXPECT_EQ(cacheKey(c.a) == cacheKey(c.b), c.same) << cacheKey(c.a) << " / " << cacheKey(c.b);
    }
}

} // namespace
