#pragma once
// The lock that keeps one program folder's runs apart on a server target. Every session a run
// opens holds it in shared mode for as long as it lives; a run that starts first takes it
// exclusively, which the server grants only once every session of an earlier run has ended,
// whatever that session was still doing (a statement, a COPY, a COMMIT waiting on a standby),
// then lets it go. Used by Connection (the shared hold) and by the engine (the wait at a run's
// start).

#include "db/Connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zs::db {

/// The lock's key for the runs of `programFolder` (its absolute, normalised path).
std::int64_t runLockKey(std::string_view programFolder);

/// The statements of the run lock `key` on one kind of server.
struct RunLockStatements {
    /// Holds the lock shared until the session ends.
    std::string share;
    /// A query giving 1 when the lock was taken exclusively at once, 0 when another session
    /// holds it; empty where the server has no such query (then `exclusive` is sent at once).
    std::string tryExclusive;
    /// Takes the lock exclusively, waiting as long as another session holds it.
    std::string exclusive;
    /// Lets the exclusive hold go (the shared one, if any, stays).
    std::string release;
};

/// The statements for `dialect`; nothing where no run lock is needed or can be had (SQLite: a
/// killed writer's transaction rolls back with it; drivers this layer does not know).
std::optional<RunLockStatements> runLockStatements(Dialect dialect, std::int64_t key);

} // namespace zs::db
