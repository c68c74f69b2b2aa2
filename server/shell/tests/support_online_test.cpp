// Remote assistance over a real program: a recording program stands in for the VNC server in
// the program folder and is started with an argv, never through a shell.

#include "ArgvRecording.h"

#include "process/Process.h"
#include "program/MessageService.h"
#include "program/testsupport/ShellDoubles.h"
#include "shell/run/SupportOnline.h"
#include "testsupport/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace zs::shell {

// The foundation's names used here.
using program::MessageIcon;
namespace {

namespace fs = std::filesystem;

using zs::test::RecordingMessages;

// Records each call on the notice, in order, so tests compare the whole sequence of colour, show,
// timer and hide.
struct RecordingNotice : AlertNotice {
    void setBackground(int r, int g, int b) override
    {
        calls.push_back("colour " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b));
    }
    void ShowMessage(const std::string& text) override { calls.push_back("show " + text); }
    void StartTimer(int seconds) override { calls.push_back("timer " + std::to_string(seconds)); }
    void hide() override { calls.push_back("hide"); }
    std::vector<std::string> calls;
};

struct SupportOnlineTest : ::testing::Test {
    void SetUp() override
    {
        // Both folders must exist before a server is installed or PATH points at the empty one.
        fs::create_directories(folder);
        fs::create_directories(emptyBin);
    }
    void installServer(const std::string& name) { test::installArgvRecorder(folder, name); }
    std::unique_ptr<SupportOnline> make()
    {
        // Pauses are recorded rather than slept.
        return std::make_unique<SupportOnline>(
            folder, messages, notice,
            [this](int ms) {
                pauses.push_back(ms);
                // For a pause of 1000 ms or more, waits until calls.txt holds as many calls as
                // pauses recorded so far. The server started just before the pause has then
                // written its line before the next step runs: after the kill, one pause, one call.
                if (ms >= 1000)
                    zs::test::awaitRecordedCalls(folder / "calls.txt", pauses.size());
            },
            [this](const std::string& why) { reported.push_back(why); }, SupportOnline::Hosts{});
    }
    // Each line is one recorded start of the server: its name, then each argument in angle
    // brackets.
    std::vector<std::string> calls() { return test::recordedCalls(folder / "calls.txt"); }

    test::ScopedTestEnv env;
    fs::path folder = env.home();
    // PATH holds an empty folder only, so no x11vnc of the machine stands in for the missing one.
    fs::path emptyBin = env.root() / "emptybin";
    test::ScopedEnvVar path{"PATH", emptyBin.string()};
    RecordingMessages messages;
    RecordingNotice notice;
    std::vector<int> pauses;
    std::vector<std::string> reported;
};

TEST_F(SupportOnlineTest, StartKillsRunsAndConnectsToTheHostThenToTheFallback)
{
    struct Case {
        const char* name;
        const char* program;
        const char* vnchost;
        const char* connected;
    } cases[] = {{"empty vnchost", "winvnc.exe", "", SupportOnline::kDefaultHost},
                 {"vnchost names a host", "winvnc.exe", "help.customer.example", "help.customer.example"},
                 {"a blank is a host", "winvnc", " ", " "},
                 {"without .exe", "winvnc", "10.0.0.7", "10.0.0.7"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes both server names and the calls file, so each case starts from an empty folder.
        fs::remove(folder / "winvnc.exe"), fs::remove(folder / "winvnc"), fs::remove(folder / "calls.txt");
        notice.calls.clear(), pauses.clear();
        installServer(c.program);
        make()->StartSupportOnline(c.vnchost);
        const std::string p = c.program;
        EXPECT_EQ(calls(), (std::vector<std::string>{p + " <-kill>", p + " <-run> <-autoreconnect>",
                                                     p + " <-connect> <" + c.connected + ">",
                                                     p + " <-connect> <" + SupportOnline::kFallbackHost + ">"}));
        // The kill and the run are each followed by a 1000 ms pause; each connect is followed by a
        // 0 ms pause.
        EXPECT_EQ(pauses, (std::vector<int>{1000, 1000, 0, 0}));
        EXPECT_EQ(notice.calls,
                  (std::vector<std::string>{"colour 255,200,200", std::string("show ") + SupportOnline::kStartText}));
        EXPECT_TRUE(messages.shown.empty());
    }
}

TEST_F(SupportOnlineTest, ASecondStartKillsTheRunningServerFirst)
{
    installServer("winvnc.exe");
    auto support = make();
    support->StartSupportOnline("");
    support->StartSupportOnline("");
    const auto c = calls();
    // Each start makes four calls, so the fifth call is the second start's kill.
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[4], "winvnc.exe <-kill>");
}

TEST_F(SupportOnlineTest, StopKillsTheServerAndShowsTheClosingNoticeWithItsCountdown)
{
    installServer("winvnc.exe");
    make()->StopSupportOnline();
    EXPECT_EQ(calls(), (std::vector<std::string>{"winvnc.exe <-kill>"}));
    // Stopping hides the notice, shows it again in another colour with the stop text, and starts a
    // 300 s timer.
    EXPECT_EQ(notice.calls, (std::vector<std::string>{"hide", "colour 224,255,239",
                                                      std::string("show ") + SupportOnline::kStopText, "timer 300"}));
}

TEST_F(SupportOnlineTest, WithoutTheServerStartSaysSoAndStopSaysNothing)
{
    // A file of that name that cannot run is no server either.
    test::writeFile(folder / "winvnc.exe", "not a program");
    // Without an execute permission the file is not taken as a server.
    fs::permissions(folder / "winvnc.exe", fs::perms::owner_read | fs::perms::owner_write);
    auto support = make();
    EXPECT_FALSE(support->vncServer());
    support->StartSupportOnline("help.customer.example");
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].title, "Attenzione.");
    EXPECT_EQ(messages.shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(messages.shown[0].text,
              "Impossibile richiedere l'assistenza online perchè non è installato il componente necessario.");
    support->StopSupportOnline();
    // With no server, stopping shows nothing, pauses nothing and runs nothing.
    EXPECT_EQ(messages.shown.size(), 1u);
    EXPECT_TRUE(notice.calls.empty());
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(SupportOnlineTest, AServerOfTheFolderThatCannotRunIsReportedNotReplacedByX11vnc)
{
    // The machine has an x11vnc, but the folder names its own server, which cannot run.
    test::installArgvRecorder(emptyBin, "x11vnc");
    for (const std::string name : {"winvnc.exe", "winvnc"}) {
        SCOPED_TRACE(name);
        messages.shown.clear();
        reported.clear();
        test::writeFile(folder / name, "not a program");
        fs::permissions(folder / name, fs::perms::owner_read | fs::perms::owner_write);
        auto support = make();
        EXPECT_FALSE(support->vncServer());
        support->StartSupportOnline("help.customer.example");
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].title, "Attenzione.");
        EXPECT_EQ(messages.shown[0].text, SupportOnline::kMissingText);
        ASSERT_EQ(reported.size(), 1u);
        // The reason names the folder's own server, which exists but cannot run.
        EXPECT_EQ(reported[0],
                  "Assistenza online non avviata: " + name + " nella cartella del programma non e' eseguibile");
        EXPECT_TRUE(notice.calls.empty());
        EXPECT_TRUE(test::recordedCalls(emptyBin / "calls.txt").empty()) << "x11vnc was started";
        // Removed before the next name, so only one server file stands in the folder at a time.
        fs::remove(folder / name);
    }

    // Once the folder's server can run, it is the one started.
    installServer("winvnc.exe");
    messages.shown.clear();
    make()->StartSupportOnline("help.customer.example");
    EXPECT_TRUE(messages.shown.empty());
    ASSERT_FALSE(calls().empty());
    // The folder's runnable server is started, beginning with its kill, and x11vnc stays
    // untouched.
    EXPECT_EQ(calls().front(), "winvnc.exe <-kill>");
    EXPECT_TRUE(test::recordedCalls(emptyBin / "calls.txt").empty());
}

} // namespace
} // namespace zs::shell
