#include "fs/Ownership.h"

#include "fs/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zs::fs {

namespace {

std::optional<Ownership> ofFolder(const std::filesystem::path& file, FileOps& ops)
{
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    struct stat st {};
    if (ops.stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Ownership{st.st_uid, st.st_gid};
    return std::nullopt;
}

} // namespace

std::optional<Ownership> ownershipFor(const std::filesystem::path& file, FileOps& ops)
{
    struct stat st {};
    if (ops.lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return Ownership{st.st_uid, st.st_gid};
    return ofFolder(file, ops);
}

std::optional<Ownership> folderOwnership(const std::filesystem::path& file)
{
    return ofFolder(file, systemFileOps());
}

void keepOwnership(int fd, const std::optional<Ownership>& owner, FileOps& ops)
{
    if (!owner || fd < 0)
        return;
    // The look is no step of the write (the seam's failures count the write's own calls); only
    // the change, made when the file is not the owner's already, goes through `ops`.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_uid == owner->uid && st.st_gid == owner->gid))
        return;
    // Only root may give a file to another user; anyone else keeps what the system made.
    (void)ops.fchown(fd, owner->uid, owner->gid);
}

void takeFolderOwnership(const std::filesystem::path& made)
{
    const int fd = ::open(made.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    keepOwnership(fd, folderOwnership(made), systemFileOps());
    ::close(fd);
}

bool createFolders(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0)
            continue; // made by another process meanwhile, or refused: the last check says which
        takeFolderOwnership(*it);
    }
    return std::filesystem::is_directory(folder, ec);
}

} // namespace zs::fs
