/*
 * Exercises the file-system layer: finding the program folder, saving files atomically, reading
 * and appending within bounds, moving and copying without replacing, and making and cleaning up
 * private working folders. Most tests build a scratch tree in a `test::TempDir` and check the
 * result with plain POSIX calls such as `stat`, `lstat` and `readlink`. The two `FailingFileOps`
 * subclasses are passed in place of the system calls, either to record the order of a save's calls
 * or to refuse the no-replace rename flag. Sweeps with `FailingFileOps(failAt, EIO)` raise
 * `failAt` until an operation succeeds, checking what each failure leaves on disk. The umask,
 * current folder, file-size limit and `SIGXFSZ` handler belong to the whole process, so each test
 * that changes them sets them back.
 */
#include "fs/AtomicFile.h"
#include "fs/FileMoves.h"
#include "fs/FileOps.h"
#include "fs/OwnedFolder.h"
#include "fs/Paths.h"
#include "fs/ReadFile.h"

#include "testsupport/TestEnv.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace zs;

namespace {
// The umask can only be read by setting it, so this sets 022, puts the previous mask back, and
// returns that previous mask.
unsigned currentUmask()
{
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}
} // namespace

TEST(Paths, ProgramFolderFollowsZentrikHome)
{
    test::ScopedTestEnv env;
    // `ScopedTestEnv` points the home variable at its own folder, so `programFolder()` must give
    // back that folder unchanged.
    EXPECT_EQ(fs::programFolder(), env.home());
}

TEST(Paths, ARelativeOrSlashEndedZentrikHomeNamesOneAbsoluteFolder)
{
    test::ScopedTestEnv env;
    // Only `d2` is created; the `x` in the last spelling never exists.
    std::filesystem::create_directories(env.root() / "d2");
    const auto cwd = std::filesystem::current_path();
    // Relative spellings resolve against the current folder, so the test moves into the scratch
    // root and restores the old folder at the end.
    ASSERT_EQ(::chdir(env.root().c_str()), 0);
    const std::filesystem::path want = env.root() / "d2";
    // Every spelling must give the same absolute folder. Because `x` does not exist, `"x/../d2/."`
    // can only reach `d2` if `..` is collapsed in the text rather than looked up on disk.
    for (const std::string& spelling :
         std::vector<std::string>{"d2", "d2/", "./d2//", want.string(), want.string() + "/", "x/../d2/."}) {
        // The variable is restored at the end of each iteration, so the spellings do not leak into
        // one another.
        test::ScopedEnvVar home{"ZENTRIK_HOME", spelling};
        EXPECT_EQ(fs::programFolder(), want) << spelling;
    }
    // The root folder keeps its single slash instead of losing it as a trailing slash.
    EXPECT_EQ(fs::absoluteFolder("/"), "/");
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

TEST(Paths, AnInstalledProgramKeepsItsFolderPerUser)
{
    test::ScopedTestEnv env;
    // The tests run from the build tree: without ZENTRIK_HOME, the executable's folder.
    {
        // An empty value must behave as if the variable were unset, so the default folder is used.
        test::ScopedEnvVar home{"ZENTRIK_HOME", ""};
        // On Linux, `/proc/self/exe` is a link to the running test executable.
        const auto exe = std::filesystem::read_symlink("/proc/self/exe");
        // The executable's folder is expected as the default only because it is recognised as a
        // build folder.
        ASSERT_TRUE(fs::isBuildFolder(exe.parent_path()));
        EXPECT_EQ(fs::defaultProgramFolder(), exe.parent_path());
        EXPECT_EQ(fs::programFolder(), exe.parent_path());
    }
    test::TempDir bin;
    // A fresh temporary folder is the negative case: it must not look like a build folder.
    EXPECT_FALSE(fs::isBuildFolder(bin.path()));
    {
        test::ScopedEnvVar data{"XDG_DATA_HOME", (env.root() / "data").string()};
        // An absolute `XDG_DATA_HOME` is used as given, with the program's subfolder appended.
        EXPECT_EQ(fs::perUserProgramFolder(), env.root() / "data/ZentrikServer");
    }
    {
        // A relative XDG_DATA_HOME is no value at all (the XDG rule): HOME's .local/share.
        test::ScopedEnvVar data{"XDG_DATA_HOME", "data"};
        // `HOME` is pointed at a scratch folder so the expected fallback path is known exactly.
        test::ScopedEnvVar home{"HOME", (env.root() / "u").string()};
        EXPECT_EQ(fs::perUserProgramFolder(), env.root() / "u/.local/share/ZentrikServer");
    }
}

TEST(Paths, BackslashesAndCaseAreResolved)
{
    test::TempDir dir;
    test::writeFile(dir / "Log/ZentrikServer.XML", "x");
    // Backslashes become separators, and each part is matched against what exists on disk
    // regardless of case: `log\zentrikserver.xml` finds `Log/ZentrikServer.XML`.
    const auto found = fs::resolveUserPath("log\\zentrikserver.xml", dir.path());
    // The result uses the spelling found on disk, not the spelling the caller gave.
    EXPECT_EQ(found, dir / "Log/ZentrikServer.XML");
    // nothing to match: the path as given
    EXPECT_EQ(fs::resolveUserPath("log\\none.xml", dir.path()), dir / "log/none.xml");
}

TEST(AtomicFile, WritesWithPrivateMode)
{
    test::TempDir dir;
    std::string err;
    // `privateMode` must give mode 0600, whatever the umask.
    ASSERT_TRUE(fs::writeFileAtomic(dir / "a.xml", "abc", {.privateMode = true}, &err)) << err;
    EXPECT_EQ(test::readFile(dir / "a.xml"), "abc");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, ASaveKeepsTheFilesModeNeverLooserThanPrivate)
{
    test::TempDir dir;
    // Each row lists the mode before the save (or -1 for no file), the option, and the expected
    // mode. A private save tightens 0644 to 0600 but leaves the stricter 0400 alone. A plain save
    // keeps an existing 0640 instead of applying the umask.
    struct Case {
        const char* name;
        int before; // -1: no file yet
        bool privateMode;
        unsigned after;
    } cases[] = {{"new file", -1, false, 0666 & ~currentUmask()},
                 {"new private file", -1, true, 0600},
                 {"kept 0600", 0600, false, 0600},
                 {"kept 0640", 0640, false, 0640},
                 {"private 0600 kept", 0600, true, 0600},
                 {"private 0644 tightened", 0644, true, 0600},
                 {"private 0400 kept", 0400, true, 0400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "f.xml";
        // Each case starts from no file, or from a file created and then given its exact starting
        // mode by `chmod`, independent of the umask.
        std::filesystem::remove(file);
        if (c.before >= 0) {
            test::writeFile(file, "old");
            ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.before)), 0);
        }
        std::string err;
        ASSERT_TRUE(fs::writeFileAtomic(file, "new", {.privateMode = c.privateMode}, &err)) << err;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.after);
    }
}

TEST(AtomicFile, StaleTemporariesOfDeadSavesGoAndNothingElse)
{
    test::TempDir dir;
    // The child exits at once and is reaped, which yields the pid of a process that has ended, to
    // use as a dead saver.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child), alive = std::to_string(::getpid());
    const std::string random = "0123456789abcdef";
    // This is the one name the clean-up may remove: a leading dot, the file name, `.zstmp-`, the
    // dead pid, and 16 lowercase hex characters. The other variants each break one part: the older
    // `.tmp-` form, a live pid, no leading dot, 4 characters, uppercase, or an empty pid.
    const std::string ours = ".stat.xml.zstmp-" + dead + "-" + random;
    // This file is the target of the link planted at a temporary name; its content must survive
    // the clean-up.
    test::writeFile(dir / "outside", "outside");
    // Names our saves never used (the old ".name.tmp-PID" among them), a live save's temporary
    // and a link at one of our names all stay.
    for (const std::string& name :
         std::vector<std::string>{".stat.xml.tmp-" + dead, ".cadenzo.xml.zstmp-" + alive + "-" + random,
                                  "stat.xml.zstmp-" + dead + "-" + random, ".x.zstmp-" + dead + "-0123",
                                  ".x.zstmp-" + dead + "-0123456789ABCDEF", ".x.zstmp--" + random, ours})
        test::writeFile(dir / name, "x");
    const std::string link = ".link.zstmp-" + dead + "-" + random;
    // A link whose name matches the pattern must be left alone, and so must its target.
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / link).c_str()), 0);
    // The return value counts the entries removed: only `ours`.
    EXPECT_EQ(fs::removeStaleTemporaries(dir.path()), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / ours));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / link));
    EXPECT_EQ(test::readFile(dir / "outside"), "outside");
    size_t left = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path()))
        ++left;
    // Of the seven names written, six stay; add the link and `outside`, and the folder holds 8
    // entries.
    EXPECT_EQ(left, 8u);
    // A save's own temporary name is one the clean-up knows, and never the same twice.
    const std::string t1 = fs::temporaryName("stat.xml"), t2 = fs::temporaryName("stat.xml");
    EXPECT_NE(t1, t2);
    // `temporaryOwner` reads back the pid placed in the name, which is how the clean-up tells a
    // live save's temporary from a dead one's.
    EXPECT_EQ(fs::temporaryOwner(t1), ::getpid());
}

TEST(AtomicFile, ASaveNeverFollowsAPlantedLink)
{
    // Links at every name a save could use: the file itself, the temporary name of earlier
    // versions, and a dangling one. None is written through; the file ends a regular file.
    test::TempDir dir;
    const auto folder = dir / "home";
    std::filesystem::create_directories(folder);
    const std::string pid = std::to_string(::getpid());
    struct Case {
        const char* name;
        // Each link points to its own outside file (`outside-0`, `outside-1`), so a write through
        // any one of them would show.
        std::vector<std::string> links; // names in the folder, each to its own outside file
        bool dangling;
    } cases[] = {{"link at the file", {"stat.xml"}, false},
                 {"link at the old temporary name", {".stat.xml.tmp-" + pid}, false},
                 {"both", {"stat.xml", ".stat.xml.tmp-" + pid}, false},
                 {"dangling link at the file", {"stat.xml"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied before every case, so links from an earlier case do not carry
        // over.
        for (auto& e : std::filesystem::directory_iterator(folder))
            std::filesystem::remove(e.path());
        std::vector<std::filesystem::path> outside;
        for (const std::string& l : c.links) {
            outside.push_back(dir / ("outside-" + std::to_string(outside.size())));
            // For the dangling case the target is removed and never recreated; it must still be
            // absent after the save.
            std::filesystem::remove(outside.back());
            if (!c.dangling) {
                test::writeFile(outside.back(), "outside");
                // The targets get 0666, so a save that took the target's mode would stand apart
                // from the umask-derived mode expected below.
                ASSERT_EQ(::chmod(outside.back().c_str(), 0666), 0);
            }
            ASSERT_EQ(::symlink(outside.back().c_str(), (folder / l).c_str()), 0);
        }
        std::string err;
        ASSERT_TRUE(fs::writeFileAtomic(folder / "stat.xml", "statistiche", {}, &err)) << err;
        struct stat st {};
        // `lstat` is used so that a link left at the name shows up as a link instead of being
        // followed.
        ASSERT_EQ(::lstat((folder / "stat.xml").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~currentUmask()); // not the link target's mode
        EXPECT_EQ(test::readFile(folder / "stat.xml"), "statistiche");
        for (const auto& o : outside) {
            if (c.dangling)
                EXPECT_FALSE(std::filesystem::exists(o));
            else
                EXPECT_EQ(test::readFile(o), "outside");
        }
    }
}

TEST(AtomicFile, NewFilesFollowTheUmask)
{
    test::TempDir dir;
    // Expected mode for a new file is 0666 with the umask bits cleared. For example, umask 027
    // gives 0640 and 077 gives 0600. A private save gives 0600 even under umask 0.
    struct Case {
        mode_t umask;
        bool privateMode;
        unsigned mode;
    } cases[] = {{077, false, 0600}, {022, false, 0644}, {002, false, 0664}, {0, false, 0666},
                 {0, true, 0600},    {077, true, 0600},  {027, false, 0640}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.umask) + (c.privateMode ? " private" : ""));
        const auto file = dir / "stat.xml";
        std::filesystem::remove(file);
        // The umask is changed only around the save and is restored before any assertion can
        // return from the test.
        const mode_t old = ::umask(c.umask);
        std::string err;
        const bool ok = fs::writeFileAtomic(file, "x", {.privateMode = c.privateMode}, &err);
        ::umask(old);
        ASSERT_TRUE(ok) << err;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        // A later save under another umask keeps the mode the file has.
        const mode_t other = ::umask(0);
        EXPECT_TRUE(fs::writeFileAtomic(file, "y", {.privateMode = c.privateMode}, &err)) << err;
        ::umask(other);
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
}

/// Records the order of the calls a save makes.
class RecordingFileOps : public fs::FailingFileOps {
  public:
    // With `(0, 0)` the base class lets every call through, as the successful save in the test
    // below requires.
    RecordingFileOps()
        : FailingFileOps(0, 0)
    {}
    // Opens are split by `O_DIRECTORY`, so a later `fsync` can be logged as a folder or a file by
    // looking up its descriptor.
    int open(const char* path, int flags, mode_t mode) override
    {
        const int fd = FailingFileOps::open(path, flags, mode);
        (flags & O_DIRECTORY ? m_dirs : m_files).push_back(fd);
        log.push_back(flags & O_DIRECTORY ? "open folder" : "open file");
        return fd;
    }
    int fsync(int fd) override
    {
        // Any descriptor not recorded as a folder open is logged as a file.
        log.push_back(std::find(m_dirs.begin(), m_dirs.end(), fd) != m_dirs.end() ? "fsync folder" : "fsync file");
        return FailingFileOps::fsync(fd);
    }
    int rename(const char* from, const char* to) override
    {
        log.push_back("rename");
        return FailingFileOps::rename(from, to);
    }
    // Only opens, fsyncs and renames are logged; writes and closes do not appear in the sequence
    // compared below.
    std::vector<std::string> log;

  private:
    // Descriptor numbers returned by folder opens, searched by `fsync`.
    std::vector<int> m_dirs, m_files;
};

TEST(AtomicFile, ASaveSyncsTheDataBeforeTheRenameAndTheFolderAfterIt)
{
    test::TempDir dir;
    test::writeFile(dir / "stat.xml", "old");
    RecordingFileOps ops;
    std::string err;
    ASSERT_TRUE(fs::writeFileAtomic(dir / "stat.xml", "new", {}, &err, ops)) << err;
    // The data is synced before the rename, so the name never points at unwritten content. The
    // folder is synced after the rename, so the new entry itself is on disk.
    const std::vector<std::string> expected = {"open file", "fsync file", "rename", "open folder", "fsync folder"};
    EXPECT_EQ(ops.log, expected);
    EXPECT_EQ(test::readFile(dir / "stat.xml"), "new");
}

TEST(ReadFile, NonRegularAndOversizedFilesAreRefusedAtOnce)
{
    test::TempDir dir;
    // Opening a FIFO for reading with no writer can block. The one-second check below would catch
    // a read that tried.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder");
    // A link to `/dev/zero` must be refused as a device; reading it would never reach the end.
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
    // With the limit at 1024, a file of 1025 bytes is refused, while one of exactly 1024 is read
    // whole.
    test::writeFile(dir / "big", std::string(1025, 'x'));
    test::writeFile(dir / "fits", std::string(1024, 'x'));
    // By default a link to a regular file is followed and read; a dangling link counts as
    // `Missing`, like a name with nothing behind it.
    ASSERT_EQ(::symlink((dir / "fits").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "none").c_str(), (dir / "dangling").c_str()), 0);
    struct Case {
        const char* name;
        fs::ReadOutcome outcome;
        const char* says;
    } cases[] = {{"fifo", fs::ReadOutcome::Refused, "è una pipe"},
                 {"folder", fs::ReadOutcome::Refused, "è una cartella"},
                 {"zero", fs::ReadOutcome::Refused, "è un dispositivo"},
                 {"big", fs::ReadOutcome::Refused, "supera il limite"},
                 {"fits", fs::ReadOutcome::Read, ""},
                 {"link", fs::ReadOutcome::Read, ""},
                 {"none", fs::ReadOutcome::Missing, "File o directory inesistente"},
                 {"dangling", fs::ReadOutcome::Missing, "File o directory inesistente"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        std::string out, err;
        EXPECT_EQ(fs::readFileBounded(dir / c.name, 1024, out, &err), c.outcome);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        // An empty `says` is found in any message, so the cases that read successfully accept
        // whatever `err` holds.
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        if (c.outcome == fs::ReadOutcome::Read)
            EXPECT_EQ(out.size(), 1024u);
        else
            EXPECT_TRUE(out.empty());
    }
    // Links may be refused where a reader asks so.
    std::string err;
    // With `followLinks` false, the same link that was read above is refused.
    EXPECT_FALSE(fs::openForReading(dir / "link", err, nullptr, /*followLinks=*/false).valid());
    EXPECT_NE(err.find("collegamento"), std::string::npos) << err;
}

TEST(AtomicFile, AnAppendWritesOnlyARegularFileAndNeverWaits)
{
    test::TempDir dir, outside;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "readfifo").c_str(), 0600), 0);
    // A FIFO with a reader opens at once for writing: the check after the open refuses it.
    const int reader = ::open((dir / "readfifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::filesystem::create_directories(dir / "folder");
    test::writeFile(outside / "target.log", "del proprietario\n");
    // Three links: one to an existing file, one dangling, and one to `/dev/null`. All must be
    // refused as links, and the dangling one must not create its target.
    ASSERT_EQ(::symlink((outside / "target.log").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "new.log").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", (dir / "null").c_str()), 0);
    // The existing CRLF line must stay, with the new line added after it. `new.log` does not exist
    // and must be created.
    test::writeFile(dir / "day.log", "prima\r\n");
    struct Case {
        const char* name;
        bool written;
        const char* says;
    } cases[] = {{"fifo", false, "è una pipe, non un file"},
                 {"readfifo", false, "è una pipe, non un file"},
                 {"folder", false, "è una cartella, non un file"},
                 {"link", false, "è un collegamento, non un file"},
                 {"dangling", false, "è un collegamento"},
                 {"null", false, "è un collegamento"},
                 {"day.log", true, ""},
                 {"new.log", true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        std::string err;
        EXPECT_EQ(fs::appendToFile(dir / c.name, "riga\r\n", &err), c.written);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        if (!c.written) {
            // A refusal message names the full path that was asked for.
            EXPECT_NE(err.find((dir / c.name).string()), std::string::npos) << err;
        }
    }
    ::close(reader);
    EXPECT_EQ(test::readFile(outside / "target.log"), "del proprietario\n");
    EXPECT_FALSE(std::filesystem::exists(outside / "new.log"));
    EXPECT_EQ(test::readFile(dir / "day.log"), "prima\r\nriga\r\n");
    EXPECT_EQ(test::readFile(dir / "new.log"), "riga\r\n");
    // A lock file is opened the same way.
    std::string err;
    // A lock file gets the same checks: a link is refused, and a missing `lock` is created.
    EXPECT_FALSE(fs::openForWriting(dir / "link", O_RDWR, 0600, err).valid());
    EXPECT_TRUE(fs::openForWriting(dir / "lock", O_RDWR, 0600, err).valid()) << err;
    // A caller that words the failure itself learns what stands at the name, or the system's error.
    const struct {
        std::filesystem::path file;
        int errorNumber;
        const char* reason;
    } failures[] = {{dir / "fifo", 0, "è una pipe, non un file"}, // opens read-write, refused after
                    {dir / "folder", 0, "è una cartella, non un file"},
                    {dir / "link", 0, "è un collegamento, non un file"},
                    {dir / "none" / "lock", ENOENT, "File o directory inesistente"}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.file);
        fs::OpenFailure failure;
        EXPECT_FALSE(fs::openForWriting(f.file, O_RDWR, 0600, err, &failure).valid());
        EXPECT_EQ(failure.errorNumber, f.errorNumber);
        EXPECT_EQ(failure.reason, f.reason);
        // Both paths produce the same wording: the path, a colon, and the reason.
        EXPECT_EQ(err, "Impossibile aprire il file " + f.file.string() + ": " + f.reason);
    }
}

TEST(AtomicFile, AnAppendThatDoesNotFitLeavesNoPartOfIt)
{
    // A file-size limit stands in for a full disk: the append fails part-way.
    test::TempDir dir;
    const auto file = dir / "day.log";
    // The file starts with 13 bytes. Appending 36 more would make 49, well over the 20-byte limit
    // set below, so only part of the line can be written.
    test::writeFile(file, "riga intera\r\n");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write past `RLIMIT_FSIZE` raises `SIGXFSZ`, which by default ends the process. Ignoring it
    // turns the overrun into a failed write.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string err;
    const bool ok = fs::appendToFile(file, "una riga troppo lunga per il disco\r\n", &err);
    // The limit and the signal handler are restored before the expectations, so the rest of the
    // suite runs without them.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find("day.log"), std::string::npos) << err;
    // Only the original 13 bytes remain: any part of the line that was written has been taken
    // back.
    EXPECT_EQ(test::readFile(file), "riga intera\r\n");
}

TEST(AtomicFile, FaultSweepNeverLosesTheOldFile)
{
    test::TempDir dir;
    const auto file = dir / "settings.xml";
    // `failAt` counts the file operations of the save. Each pass makes the `failAt`-th one fail
    // with EIO, until a pass fails none of them and the save succeeds.
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        // Each pass starts again from the old content.
        test::writeFile(file, "old");
        fs::FailingFileOps ops(failAt, EIO);
        std::string err;
        const bool ok = fs::writeFileAtomic(file, "new content", {}, &err, ops);
        const std::string now = test::readFile(file);
        size_t entries = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path()))
            ++entries;
        // On success and on failure alike, only `settings.xml` may remain: no temporary is left
        // behind.
        EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
        if (ok) {
            EXPECT_EQ(now, "new content");
            break;
        }
        EXPECT_EQ(now, "old");
        EXPECT_NE(err.find("settings.xml"), std::string::npos);
        // This bounds the sweep, so a save that never succeeds ends the test instead of looping
        // forever.
        ASSERT_LT(failAt, 20);
    }
}

/// A file system whose rename cannot be told not to replace (renameat2 refuses its flag).
class NoFlagFileOps : public fs::FailingFileOps {
  public:
    NoFlagFileOps()
        : FailingFileOps(0, 0)
    {}
    int renameat2(const char*, const char*, unsigned) override
    {
        // Every attempt to rename with a flag is answered with EINVAL, the way a file system that
        // cannot honour the flag answers.
        errno = EINVAL;
        return -1;
    }
};

TEST(FileMoves, ARenameNeverReplacesAFileWithOrWithoutTheFileSystemsFlag)
{
    test::TempDir dir;
    NoFlagFileOps noFlag;
    // The same checks run once on the real system calls and once with the flag refused.
    for (fs::FileOps* ops : {&fs::systemFileOps(), static_cast<fs::FileOps*>(&noFlag)}) {
        SCOPED_TRACE(ops == &noFlag ? "without the flag" : "with the flag");
        test::writeFile(dir / "a", "new");
        test::writeFile(dir / "b", "there");
        // `errno` is cleared so that the EEXIST checked next can only come from this call.
        errno = 0;
        EXPECT_FALSE(fs::renameNoReplace(dir / "a", dir / "b", *ops));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(test::readFile(dir / "b"), "there");
        EXPECT_EQ(test::readFile(dir / "a"), "new");
        // Removing `b` frees the name, so the second rename must succeed and move `a` away.
        std::filesystem::remove(dir / "b");
        EXPECT_TRUE(fs::renameNoReplace(dir / "a", dir / "b", *ops));
        EXPECT_EQ(test::readFile(dir / "b"), "new");
        EXPECT_FALSE(std::filesystem::exists(dir / "a"));
        std::filesystem::remove(dir / "b");
    }
}

TEST(FileMoves, ACopyKeepsTheFilesIdentityAndAFailedOneLeavesNothing)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "old");
    // `3u << 20` is 3 MiB, which takes more than one read to copy.
    test::writeFile(dir / "a.xml", std::string(3u << 20, 'x')); // more than one read
    const auto identity = fs::identityOf(dir / "a.xml", fs::systemFileOps());
    ASSERT_TRUE(identity.has_value());
    // The sweep works like the save sweep, with a bound of 30 passes.
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        fs::FailingFileOps ops(failAt, EIO);
        std::filesystem::path tmp;
        std::string reason;
        const bool ok = fs::copyFlushed(dir / "a.xml", dir / "old", dir / "old/a.xml", tmp, reason, ops);
        std::vector<std::filesystem::path> left;
        for (const auto& e : std::filesystem::directory_iterator(dir / "old"))
            left.push_back(e.path());
        // `calls() < failAt` means the injected failure never happened. The only entry left in
        // `old` is the copy, and its identity matches the source's.
        if (ok && ops.calls() < failAt) {
            ASSERT_EQ(left, std::vector<std::filesystem::path>{tmp});
            EXPECT_EQ(fs::identityOf(tmp, fs::systemFileOps()), identity);
            break;
        }
        if (ok) { // a failed time setting is let be: the copy is whole, only its time differs
            EXPECT_EQ(std::filesystem::file_size(tmp), 3u << 20);
        } else {
            // A copy that failed leaves nothing in `old`, and its reason begins with the source's
            // file name.
            EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
            EXPECT_NE(reason.find("a.xml: "), std::string::npos) << reason;
        }
        // Whatever one pass leaves is removed, so the next pass starts from an empty `old`.
        for (const auto& p : left)
            std::filesystem::remove(p);
        ASSERT_LT(failAt, 30);
    }
    EXPECT_FALSE(fs::identityOf(dir / "old", fs::systemFileOps()).has_value()); // a folder has none
}

TEST(OwnedFolder, IsPrivateFromItsCreationWhateverTheUmask)
{
    test::TempDir dir;
    // Under umask 0, a folder made with ordinary modes would be group- and world-accessible. The
    // expected 0700 shows the folder is private from the start.
    const mode_t old = ::umask(0);
    const auto folder = fs::makeOwnedFolder(dir.path(), ".prova-");
    ::umask(old);
    ASSERT_TRUE(folder.has_value());
    struct stat st {};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    // Masking with 07777 also checks that no setuid, setgid or sticky bit is set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The name is the prefix followed by six more characters.
    EXPECT_EQ(folder->filename().string().size(), std::string(".prova-").size() + 6);
    EXPECT_TRUE(std::filesystem::is_regular_file(*folder / fs::kOwnerMarker));
    // The maker still runs: its folder stays.
    EXPECT_EQ(fs::removeDeadOwnedFolders(dir.path(), ".prova-"), 0);
    EXPECT_TRUE(std::filesystem::exists(*folder));
}

TEST(OwnedFolder, AFolderWithoutMarkerGoesOnlyWhenTheCallerSaysNoMakerIsAtWork)
{
    test::TempDir dir;
    // A folder with the prefix but no marker, with content inside.
    std::filesystem::create_directory(dir / ".prova-nomark");
    test::writeFile(dir / ".prova-nomark" / "copia.arj", "x");
    const auto live = fs::makeOwnedFolder(dir.path(), ".prova-");
    ASSERT_TRUE(live.has_value());
    std::filesystem::create_directory(dir / ".prova-strano");
    // A marker file whose content is not in the form the maker writes.
    test::writeFile(dir / ".prova-strano" / fs::kOwnerMarker, "non un marcatore\n");
    test::writeFile(dir / "fuori" / "dentro", "x");
    ASSERT_EQ(::symlink((dir / "fuori").c_str(), (dir / ".prova-linked").c_str()), 0);

    // By default a folder without a marker is kept.
    EXPECT_EQ(fs::removeDeadOwnedFolders(dir.path(), ".prova-"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / ".prova-nomark" / "copia.arj"));
    // Without a marker it goes; a live maker's folder, a marker we never write and a link stay.
    EXPECT_EQ(fs::removeDeadOwnedFolders(dir.path(), ".prova-", fs::UnmarkedFolders::Remove), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / ".prova-nomark"));
    EXPECT_TRUE(std::filesystem::exists(*live));
    EXPECT_TRUE(std::filesystem::exists(dir / ".prova-strano"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".prova-linked"));
    EXPECT_EQ(test::readFile(dir / "fuori" / "dentro"), "x");
}

TEST(OwnedFolder, OnlyFoldersOfThisUserWhoseMakerEndedGo)
{
    test::TempDir dir;
    // A maker that has ended, with a file inside.
    const pid_t child = ::fork();
    // The child makes an owned folder, puts a file in it, and exits. Its exit status reports
    // whether the folder was made.
    if (child == 0) {
        const auto made = fs::makeOwnedFolder(dir.path(), ".prova-");
        if (made)
            test::writeFile(*made / "copia.arj", "x");
        ::_exit(made ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A zero status shows the child made its folder before it ended.
    ASSERT_EQ(status, 0);
    // A marker naming this very process but another start: its pid was reused.
    const auto reused = fs::makeOwnedFolder(dir.path(), ".prova-");
    ASSERT_TRUE(reused.has_value());
    std::string marker = test::readFile(*reused / fs::kOwnerMarker);
    // The text from the first space up to, but not including, the second space is replaced by `"
    // 1"`. For a marker `A B C`, that span is `" B"`, giving `A 1 C`.
    marker.replace(marker.find(' '), marker.find(' ', marker.find(' ') + 1) - marker.find(' '), " 1");
    test::writeFile(*reused / fs::kOwnerMarker, marker);
    // What stays: a live maker's folder, a folder with no marker (its maker is still writing it,
    // or it is not ours), a link at such a name, another prefix, a marker we never write.
    const auto live = fs::makeOwnedFolder(dir.path(), ".prova-");
    ASSERT_TRUE(live.has_value());
    std::filesystem::create_directory(dir / ".prova-nomark");
    test::writeFile(dir / "fuori" / "dentro", "x");
    ASSERT_EQ(::symlink((dir / "fuori").c_str(), (dir / ".prova-linked").c_str()), 0);
    std::filesystem::create_directory(dir / ".altro-abcdef");
    // This marker has the marker's form, but its folder has a different prefix, so the clean-up
    // never looks at it.
    test::writeFile(dir / ".altro-abcdef" / fs::kOwnerMarker, "1 1 -\n");
    std::filesystem::create_directory(dir / ".prova-strano");
    test::writeFile(dir / ".prova-strano" / fs::kOwnerMarker, "non un marcatore\n");

    // Two folders go: the child's folder and the one with the rewritten marker.
    EXPECT_EQ(fs::removeDeadOwnedFolders(dir.path(), ".prova-"), 2);
    EXPECT_FALSE(std::filesystem::exists(*reused));
    EXPECT_TRUE(std::filesystem::exists(*live));
    for (const char* name : {".prova-nomark", ".altro-abcdef", ".prova-strano"})
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".prova-linked"));
    EXPECT_EQ(test::readFile(dir / "fuori" / "dentro"), "x");
    std::size_t left = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path()))
        ++left;
    EXPECT_EQ(left, 6u); // live, nomark, fuori, the link, altro, strano: nothing of the ended makers
}

namespace {

// `lstat` reports a link's own owner rather than its target's. The result is `"missing"` when
// nothing is at the path, otherwise `uid:gid`.
std::string ownerOf(const std::filesystem::path& p)
{
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return "missing";
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

} // namespace

TEST(Ownership, WhatRootWritesIntoAUsersFolderStaysThatUsers)
{
    // Giving files to other users with `chown` needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can write files that belong to another user";
    test::TempDir dir;
    const auto folder = dir / "programma";
    std::filesystem::create_directories(folder / "import");
    for (const auto& p : {folder, folder / "import"})
        ASSERT_EQ(::chown(p.c_str(), 54321, 54322), 0);
    test::writeFile(folder / "altrui.xml", "old");
    // The existing file gets a different owner, which a rewrite must keep.
    ASSERT_EQ(::chown((folder / "altrui.xml").c_str(), 54323, 54324), 0);
    test::writeFile(folder / "import/dati.xml", "<r/>");
    // The import file gets a third owner, which its copy must carry.
    ASSERT_EQ(::chown((folder / "import/dati.xml").c_str(), 54325, 54326), 0);

    std::string err;
    ASSERT_TRUE(fs::writeFileAtomic(folder / "stat.xml", "new", {}, &err)) << err;
    ASSERT_TRUE(fs::writeFileAtomic(folder / "altrui.xml", "new", {.privateMode = true}, &err)) << err;
    // The `log` folder does not exist yet, so this first append must create both the folder and
    // the file.
    ASSERT_TRUE(fs::appendToFile(folder / "log/261213.log", "riga\r\n", &err)) << err;
    // The second append finds the file already there; its owner must still be the folder's.
    ASSERT_TRUE(fs::appendToFile(folder / "log/261213.log", "riga\r\n", &err)) << err;
    ASSERT_TRUE(fs::openForWriting(folder / ".lock", O_RDWR, 0600, err).valid()) << err;
    std::filesystem::path tmp;
    ASSERT_TRUE(fs::copyFlushed(folder / "import/dati.xml", folder, folder / "dati.xml", tmp, err, fs::systemFileOps()))
        << err;
    // The copy's temporary name is not known in advance, so it is taken from `tmp`.
    const std::string copy = tmp.filename().string();
    const struct {
        const char* name;
        const char* owner;
    } cases[] = {
        {"stat.xml", "54321:54322"},       // new: the folder's
        {"altrui.xml", "54323:54324"},     // rewritten: its own
        {"log", "54321:54322"},            // a folder made for a new file: its folder's
        {"log/261213.log", "54321:54322"}, // appended, new: its folder's
        {".lock", "54321:54322"},          // opened for writing, new: the folder's
        {copy.c_str(), "54325:54326"},     // a moved file's copy: the file's own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ownerOf(folder / c.name), c.owner);
    }
    // Keeping the old owner did not stop the rewrite: the new content is in place.
    EXPECT_EQ(test::readFile(folder / "altrui.xml"), "new");
}
