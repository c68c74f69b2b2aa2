// A cron run as root on a folder that belongs to someone else: every file the run rewrites or
// makes in the folder keeps the folder owner's user and group, so that owner's own run goes on
// working after it.

#include "ExtractDriver.h"
#include "testsupport/TestEnv.h"
#include "text/Cp1252.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zs::engine::test {
namespace {

namespace fs = std::filesystem;

// No account needs to exist for these: root can give files to any number and run as it.
constexpr uid_t kOwner = 54321;
constexpr gid_t kGroup = 54322;

void giveAway(const fs::path& top)
{
    ASSERT_EQ(::lchown(top.c_str(), kOwner, kGroup), 0);
    for (const auto& e : fs::recursive_directory_iterator(top))
        ASSERT_EQ(::lchown(e.path().c_str(), kOwner, kGroup), 0) << e.path();
}

/// What in `top` (itself included) does not belong to the owner, one line each.
std::string notTheOwners(const fs::path& top)
{
    std::string out;
    auto look = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0)
            return; // gone meanwhile
        if (st.st_uid != kOwner || st.st_gid != kGroup)
            out += p.string() + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + "\n";
    };
    look(top);
    for (const auto& e : fs::recursive_directory_iterator(top))
        look(e.path());
    return out;
}

/// zs-extract over `home` as the owner (user and group, no other groups); its exit status, its
/// output in `output`.
int extractAsOwner(const fs::path& home, const fs::path& outFile, std::string& output)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 || ::setgroups(0, nullptr) != 0 ||
            ::setgid(kGroup) != 0 || ::setuid(kOwner) != 0)
            ::_exit(120);
        std::string program = ZS_EXTRACT_PATH, folder = home.string();
        char* argv[] = {program.data(), folder.data(), nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(121);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    output = zs::test::readFile(outFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FolderOwner, ARunAsRootLeavesTheFolderItsOwnersAndTheOwnersRunWorksAfterIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a run as root on another user's folder needs the tests to run as root";
    zs::test::ScopedTestEnv env;
    const fs::path home = env.home() / "demo";
    fs::create_directories(home.parent_path());
    fs::copy(ZS_DEMO_DIR, home, fs::copy_options::recursive);
    // The whole test folder is the owner's, so the owner's run reaches the folder and its HOME.
    ::chmod(env.root().c_str(), 0755);
    giveAway(env.root());

    // Root's run: the settings, the cubes' snapshot, stat.xml and the day log are rewritten or
    // made; the log folder is new.
    const auto asRoot = runExtract(home, {}, std::chrono::minutes(2));
    ASSERT_EQ(asRoot.exitCode, 0) << asRoot.output << asRoot.error;
    for (const char* made : {"zentrikServer.xml", "zentrikOlap.xml", "stat.xml", "log"})
        EXPECT_TRUE(fs::exists(home / made)) << made;
    EXPECT_EQ(notTheOwners(home), "");

    std::string output;
    EXPECT_EQ(extractAsOwner(home, env.root() / "owner.out", output), 0) << output;
    EXPECT_EQ(notTheOwners(home), "");
    EXPECT_EQ(occurrences(dayLogOf(home), "Estrazione terminata con successo."), 2u) << dayLogOf(home);
}

} // namespace
} // namespace zs::engine::test
