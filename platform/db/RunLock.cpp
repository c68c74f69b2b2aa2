#include "db/RunLock.h"

#include <cstdio>

namespace zs::db {

std::int64_t runLockKey(std::string_view programFolder)
{
    // FNV-1a: a fixed value for a fixed folder on every machine and in every build.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : std::string_view("zentrik-run:")) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    for (const char c : programFolder) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return static_cast<std::int64_t>(hash);
}

std::optional<RunLockStatements> runLockStatements(Dialect dialect, std::int64_t key)
{
    switch (dialect) {
    case Dialect::PostgreSql: {
        // Session-level advisory locks: they outlive transactions and end with the session.
        const std::string k = std::to_string(key);
        return RunLockStatements{"select pg_advisory_lock_shared(" + k + ")",
                                 "select case when pg_try_advisory_lock(" + k + ") then 1 else 0 end",
                                 "select pg_advisory_lock(" + k + ")", "select pg_advisory_unlock(" + k + ")"};
    }
    case Dialect::SqlServer: {
        // Application locks owned by the session, not by a transaction. A session never asks
        // for both modes: the wait runs before the session takes its shared hold, so no hold
        // is ever converted.
        char name[40];
        std::snprintf(name, sizeof name, "zentrik-run-%016llx",
                      static_cast<unsigned long long>(static_cast<std::uint64_t>(key)));
        const std::string resource = std::string("@Resource = N'") + name + "', @LockOwner = 'Session'";
        // Neither the declaration nor the call gives a row count: the try's one result is its
        // select, and the session's NOCOUNT stays as it was.
        const std::string get = "declare @r int; exec @r = sp_getapplock " + resource;
        return RunLockStatements{
            get + ", @LockMode = 'Shared', @LockTimeout = -1; if @r < 0 raiserror(N'" + name + " refused', 16, 1)",
            get + ", @LockMode = 'Exclusive', @LockTimeout = 0; select case when @r >= 0 then 1 else 0 end",
            get + ", @LockMode = 'Exclusive', @LockTimeout = -1; if @r < 0 raiserror(N'" + name + " refused', 16, 1)",
            "exec sp_releaseapplock " + resource};
    }
    case Dialect::Oracle: {
        // DBMS_LOCK where the login may run it (EXECUTE granted); where it may not, the block
        // does nothing and the run goes on without the wait. Ids from 2^30 up are Oracle's own.
        const std::string id = std::to_string(static_cast<std::uint64_t>(key) % 1073741823ULL);
        auto block = [](const std::string& call) {
            return "begin execute immediate 'declare r integer; begin r := " + call +
                   "; end;'; exception when others then null; end;";
        };
        return RunLockStatements{block("dbms_lock.request(" + id + ", dbms_lock.s_mode, dbms_lock.maxwait, false)"),
                                 std::string(),
                                 block("dbms_lock.request(" + id + ", dbms_lock.x_mode, dbms_lock.maxwait, false)"),
                                 block("dbms_lock.release(" + id + ")")};
    }
    default:
        return std::nullopt;
    }
}

} // namespace zs::db
