#pragma once
// Who a file written into a folder belongs to. A file the program rewrites keeps the owner and
// group it has; a new one takes those of its folder. So a run as root (from root's crontab)
// leaves a user's program folder that user's, as an editor run by root does.

#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace zs::fs {

class FileOps;

struct Ownership {
    uid_t uid = 0;
    gid_t gid = 0;
};

/// The owner and group a write at `file` keeps: those of the regular file standing there, else
/// those of its folder. Nothing when neither can be looked at.
std::optional<Ownership> ownershipFor(const std::filesystem::path& file, FileOps& ops);

/// The owner and group of the folder `file` is in.
std::optional<Ownership> folderOwnership(const std::filesystem::path& file);

/// Gives the open file `fd` to `owner` when it is not already theirs (the change through `ops`).
/// Best effort: a process that may not give files away (not root) leaves them its own, as
/// before; the write goes on.
void keepOwnership(int fd, const std::optional<Ownership>& owner, FileOps& ops);

/// Gives `made` (a file or folder just made by this process) the owner and group of the folder
/// it stands in; a link at the name is left alone.
void takeFolderOwnership(const std::filesystem::path& made);

/// Creates `folder` and the missing folders above it; each one made here gets the owner and group
/// of the folder it is made in. False when `folder` is not a folder afterwards.
bool createFolders(const std::filesystem::path& folder);

} // namespace zs::fs
