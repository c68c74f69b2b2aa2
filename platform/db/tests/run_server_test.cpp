// The test server of a CTest run is that run's own: a test finds its run's server file through
// its ancestors, never another run's, so two runs in one build folder never stop each other's.

#include "pgtest/PgServer.h"
#include "testsupport/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(RunServerFile, ATestFindsTheFileOfItsOwnRunNotAnotherOnesInTheSameFolder)
{
    zs::test::ScopedTestEnv env;
    const fs::path base = env.home() / "server";
    // This process stands for a CTest run; another run's file sits beside its own.
    const fs::path ours = zs::pgtest::runServerFile(base, static_cast<int>(::getpid()));
    zs::test::writeFile(ours, "1\n/ours\n");
    zs::test::writeFile(zs::pgtest::runServerFile(base, 999999), "2\n/theirs\n");
    EXPECT_NE(ours, zs::pgtest::runServerFile(base, 999999));
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // A test the run started, and one behind a launcher (a grandchild of the run).
        const pid_t behindLauncher = ::fork();
        const auto found = zs::pgtest::findRunServerFile(base);
        const bool right = found && *found == ours;
        if (behindLauncher == 0)
            ::_exit(right ? 0 : 1);
        int status = 0;
        const bool launchedRight = behindLauncher > 0 && ::waitpid(behindLauncher, &status, 0) == behindLauncher &&
                                   WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ::_exit(right && launchedRight ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A process of no run finds none.
    EXPECT_FALSE(zs::pgtest::findRunServerFile(env.home() / "none"));
}

} // namespace
