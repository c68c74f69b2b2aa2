// What zs-extract says of the folder's settings file on a cron run, where nobody reads a box: a
// save without the settings' lock goes to the day log, and what it reads of the settings (a
// stored password that is no encoded one, a value that does not convert, a file it cannot use)
// is said on standard error and in the day log.

#include "ExtractDriver.h"
#include "fs/ReadFile.h"
#include "testsupport/TestEnv.h"
#include "text/Cp1252.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>

namespace zs::engine::test {
namespace {

namespace fs = std::filesystem;

TEST(SettingsInExtraction, ASaveWithoutTheLockIsADayLogLine)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock, zs::fs::Fd& held)> plant;
        const char* why;
    } cases[] = {
        {"a FIFO", [](const fs::path& lock, zs::fs::Fd&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "è una pipe, non un file"},
        {"a held lock",
         [](const fs::path& lock, zs::fs::Fd& held) {
             std::string why;
             held = zs::fs::openForWriting(lock, O_RDWR, 0600, why);
             ASSERT_TRUE(held.valid()) << why;
             ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
         },
         "è tenuto da un altro processo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zs::test::ScopedTestEnv env;
        const fs::path home = env.home() / "demo";
        fs::create_directories(home.parent_path());
        fs::copy(ZS_DEMO_DIR, home, fs::copy_options::recursive);
        const fs::path lock = home / ".zentrikSettings.lock";
        zs::fs::Fd held;
        c.plant(lock, held);
        // Two runs in one process: two saves of the settings, one line.
        const auto result = runExtract(home, {"--runs", "2"}, std::chrono::minutes(2));
        EXPECT_EQ(result.exitCode, 0) << result.output << result.error;
        const std::string log = dayLogOf(home);
        const std::string line = "Impostazioni salvate senza il blocco " + lock.string() + ": " + c.why;
        EXPECT_EQ(occurrences(log, line), 1u) << log;
        EXPECT_EQ(occurrences(log, "Estrazione terminata con successo."), 2u) << log;
    }
}

TEST(SettingsInExtraction, WhatItSaysOfTheSettingsIsOnStandardErrorAndInTheDayLog)
{
    // Under cron (">/dev/null 2>&1") standard error is lost: the day log keeps each notice.
    const struct {
        const char* name;
        std::string from, to; ///< the change to the demo's settings file
        int exitCode;
        std::string says;
    } cases[] = {
        {"a password written by hand", "<smtppwd></smtppwd>", "<smtppwd>segreta</smtppwd>", 0,
         "La password dell'elemento smtppwd non è codificata: impostarla da Opzioni principali"},
        {"a value that does not convert", "<timeout>60</timeout>", "<timeout>molto</timeout>", 0,
         "Valore non valido per TIMEOUT: \"molto\""},
        {"an incomplete element", "<timeout>60</timeout>", "<timeout>60</timeout><BusAndTask coDiv=\"2\"/>", 0,
         "Elemento BUSANDTASK incompleto: <BusAndTask coDiv=\"2\"/>"},
        {"a file that does not parse", "</zentrikServer>", "<aperto></zentrikServer>", 2, "Errore nel file "},
        {"no loading file", "<LOADINGFILE>zentrikLoading.xml</LOADINGFILE>", "", 2,
         "file di caricamento mancante: zentrikServer.xml non indica il file di caricamento"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zs::test::ScopedTestEnv env;
        const fs::path home = env.home() / "demo";
        fs::create_directories(home.parent_path());
        fs::copy(ZS_DEMO_DIR, home, fs::copy_options::recursive);
        std::string settings = zs::test::readFile(home / "zentrikServer.xml");
        ASSERT_NE(settings.find(c.from), std::string::npos);
        settings.replace(settings.find(c.from), c.from.size(), c.to);
        zs::test::writeFile(home / "zentrikServer.xml", settings);
        const auto result = runExtract(home, {}, std::chrono::minutes(2));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output << result.error;
        EXPECT_EQ(occurrences(result.output + result.error, c.says), 1u) << result.output << result.error;
        const std::string log = dayLogOf(home);
        EXPECT_EQ(occurrences(log, "ERRORE  " + c.says), 1u) << log;
    }
}

} // namespace
} // namespace zs::engine::test
