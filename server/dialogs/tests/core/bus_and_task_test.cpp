/*
 * Tests BusAndTaskCaller and the Bus & Task settings helpers against a recording control
 * registered twice in a ClassRegistry, once under each prog id. Every property get or put and
 * every method call appends a line to g_calls. g_script decides what Login, ExecTask and
 * GetLastStatusCodes answer, so each test compares the exact call order and the log nodes it
 * expects. The fixture writes a settings file with encoded passwords and loads it before each
 * test. Password changes made through ChangeBusAndTaskPassword are checked by rereading the file
 * with a new store. g_calls and g_script are globals reset in SetUp, so these tests share state
 * and rely on running one at a time.
 */
#include "dialogs/core/BusAndTaskCall.h"

#include "DialogsTestSupport.h"

#include "automation/ClassRegistry.h"
#include "automation/Dispatch.h"
#include "program/PasswordCodec.h"
#include "program/ProgramLog.h"
#include "program/ShellServices.h"
#include "time/Clock.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace zs;
using namespace zs::dialogs;
using automation::Variant;

namespace {

/// Every call made on either control, in order: "System.put Machine=srv".
std::vector<std::string> g_calls;
// The default values make a successful run. execResult is what ExecTask returns, the four codes
// come back from GetLastStatusCodes, and failLogin makes Login throw.
struct Script {
    bool execResult = true;
    std::int32_t lastErr = 0, stat = 0, reason = 0, subError = 0;
    bool failLogin = false;
} g_script;

// One class serves both controls; the name given at creation picks the table and prefixes every
// recorded line.
class RecordingControl : public automation::Dispatchable {
  public:
    explicit RecordingControl(std::string name)
        : m_name(std::move(name))
    {}
    automation::EventSource& events() override { return m_events; }
    const automation::DispatchTable& dispatchTable() const override
    {
        // "System" gets the system table; any other name gets the session table.
        return m_name == "System" ? systemTable() : sessionTable();
    }

    static void record(const std::string& what) { g_calls.push_back(what); }

    // The getter records the read and returns the fixed get value (an empty Variant unless given).
    // The setter records the value's text, e.g. "System.put Port=0".
    template <class T>
    static void addProperty(automation::DispatchTableBuilder<T>& b, int id, const char* name, Variant get = {})
    {
        b.property(
            id, name, "",
            [name, get](T& c) {
                record(c.m_name + ".get " + name);
                return get;
            },
            [name](T& c, const Variant& v) { record(c.m_name + ".put " + name + "=" + v.toString()); });
    }

    static const automation::DispatchTable& systemTable()
    {
        // Built once on first use and shared by every System control of the run.
        static const automation::DispatchTable t = [] {
            automation::DispatchTableBuilder<RecordingControl> b("API_K8_System");
            // The caller reads this handle and passes it on, which is why the session shows
            // "Session.put SystemHandle=4242".
            addProperty(b, 1, "SystemHandle", Variant(std::int32_t{4242}));
            for (auto [id, n] :
                 {std::pair{5, "Machine"}, {6, "Port"}, {7, "Environment"}, {8, "SystemUserId"}, {9, "SystemPassword"}})
                addProperty(b, id, n);
            b.method(10, "Close", [](RecordingControl& c, std::span<Variant>) {
                record(c.m_name + ".Close");
                return Variant();
            });
            // The thrown AutomationError lets a test check that a raising member still ends with
            // both controls closed.
            b.method(11, "Login", [](RecordingControl& c, std::span<Variant>) {
                record(c.m_name + ".Login");
                if (g_script.failLogin)
                    throw automation::AutomationError(5, "Login failed");
                return Variant(false);
            });
            // The three status codes are written back through the first three arguments, so the
            // caller must pass at least three; LastErr is the return value.
            b.method(13, "GetLastStatusCodes", [](RecordingControl& c, std::span<Variant> a) {
                record(c.m_name + ".GetLastStatusCodes");
                a[0] = Variant(g_script.stat);
                a[1] = Variant(g_script.reason);
                a[2] = Variant(g_script.subError);
                return Variant(g_script.lastErr);
            });
            return b.build();
        }();
        return t;
    }
    static const automation::DispatchTable& sessionTable()
    {
        static const automation::DispatchTable t = [] {
            automation::DispatchTableBuilder<RecordingControl> b("API_K8_Session");
            for (auto [id, n] : {std::pair{2, "ParamListCount"},
                                 {3, "ParamList"},
                                 {11, "Environment"},
                                 {12, "OperatorId"},
                                 {13, "OperatorPassword"},
                                 {14, "CoDiv"},
                                 {15, "SystemHandle"},
                                 {16, "TaskName"},
                                 {17, "EnablePrinterEvents"}})
                addProperty(b, id, n);
            b.method(20, "Close", [](RecordingControl& c, std::span<Variant>) {
                record(c.m_name + ".Close");
                return Variant();
            });
            b.method(21, "Open", [](RecordingControl& c, std::span<Variant>) {
                record(c.m_name + ".Open");
                return Variant(false);
            });
            b.method(22, "ExecTask", [](RecordingControl& c, std::span<Variant>) {
                record(c.m_name + ".ExecTask");
                return Variant(g_script.execResult);
            });
            return b.build();
        }();
        return t;
    }

    std::string m_name;
    automation::EventSource m_events;
};

// A fixed time and zero ticks keep the day log independent of when the test runs.
struct FixedClock : time::Clock {
    time::DateTime now() const override { return time::DateTime{2024, 3, 5, 10, 0, 0}; }
    std::int64_t tickMs() const override { return 0; }
};

struct BusFixture : ::testing::Test {
    void SetUp() override
    {
        g_calls.clear();
        // Both globals go back to their defaults, so a script from one test never leaks into the
        // next.
        g_script = {};
        // Each creation gives a new RecordingControl; both record into the same g_calls.
        registry.add({kSystemProgId, "{1}", "_DAPI_K8_System", "", "", "",
                      [] { return std::make_unique<RecordingControl>("System"); }});
        registry.add({kSessionProgId, "{2}", "_DAPI_K8_Session", "", "", "",
                      [] { return std::make_unique<RecordingControl>("Session"); }});
        // Passwords are stored encoded, so the reader has to decode them to get "s3gret" and
        // "pw&1" back.
        folder.write("zentrikServer.xml",
                     "<zentrikServer><BusAndTask computer=\"vevira01\" systemUserID=\"sys\" systemPassword=\"" +
                         program::CodificaPassword("s3gret") + "\" operatorUserID=\"op\" operatorPassword=\"" +
                         program::CodificaPassword("pw&1") + "\" coDiv=\"01\"/></zentrikServer>");
        // An assertion failure in SetUp stops the test before its body runs.
        ASSERT_TRUE(folder.store.load());
    }
    dtest::ProgramFolder folder;
    automation::ClassRegistry registry;
    FixedClock clock;
    // Members initialise in declaration order, so folder exists before dayLog uses its home.
    program::DayLog dayLog{folder.home(), clock};
    program::ProgramLog log{dayLog};
};

// The order in full: system log-in, handle handed to the session, session opened, parameters and
// task set, task run, status codes read, printer events turned off, then session and system closed
// in that order.
const std::vector<std::string> kExpectedCalls = {
    "System.put Machine=vevira01",
    "System.put Port=0",
    "System.put Environment=",
    "System.put SystemUserId=sys",
    "System.put SystemPassword=s3gret",
    "System.Login",
    "System.get SystemHandle",
    "Session.put SystemHandle=4242",
    "Session.put Environment=",
    "Session.put OperatorId=op",
    "Session.put OperatorPassword=pw&1",
    "Session.put CoDiv=01",
    "Session.Open",
    "Session.put ParamList=(A,B)",
    "Session.put ParamListCount=0",
    "Session.put EnablePrinterEvents=True",
    "Session.put TaskName=TASK1",
    "Session.ExecTask",
    "System.GetLastStatusCodes",
    "Session.put EnablePrinterEvents=False",
    "Session.Close",
    "System.Close",
};

} // namespace

// The settings are read straight from the store, passwords already decoded.
TEST_F(BusFixture, TheLogInIsTheSettingsValueWithDecodedPasswords)
{
    const auto s = ReadBusAndTaskSettings(folder.store);
    EXPECT_EQ(s.computer, "vevira01");
    EXPECT_EQ(s.systemUserID, "sys");
    EXPECT_EQ(s.systemPassword, "s3gret");
    EXPECT_EQ(s.operatorUserID, "op");
    EXPECT_EQ(s.operatorPassword, "pw&1");
    EXPECT_EQ(s.coDiv, "01");
}

// On success ok is set and no log node is written.
TEST_F(BusFixture, SuccessfulTaskMakesTheCallsInOrderAndLogsNothing)
{
    BusAndTaskCaller caller(&registry, folder.store, &log);
    bool ok = false;
    caller.BusAndTask("TASK1", "(A,B)", ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(g_calls, kExpectedCalls);
    EXPECT_TRUE(log.nodes().empty());
}

TEST_F(BusFixture, FailingTaskLogsTheFailureLineAndStillCloses)
{
    // Aggregate order: ExecTask false, LastErr 5, Stat 0, Reason 12, SubError -1, Login does not
    // throw. Traced through signedNumber, 5 becomes " 5", giving "LastErr:  5" with two spaces,
    // and -1 gives "SubError:-1".
    g_script = {false, 5, 0, 12, -1, false};
    BusAndTaskCaller caller(&registry, folder.store, &log);
    // The step's head line is node 0; the failure line must become its child, node 1.
    const program::LogNodeId step = log.OutputResponse("Task del bus", false, 0); // the step's head line
    bool ok = true;
    caller.BusAndTask("TASK1", "(A,B)", ok);
    EXPECT_FALSE(ok);
    // A failed task still makes every call, closes included.
    EXPECT_EQ(g_calls, kExpectedCalls);
    // The failure is an error line under the step, which then shows as failed.
    ASSERT_EQ(log.nodes().size(), 2u);
    // The line break after the headline is the program's own: it stays.
    EXPECT_EQ(log.nodes()[1].text, "Errore durante la fase di Bus&Task\r\nLastErr:  5 Stat:  0 Reason: 12 SubError:-1");
    EXPECT_TRUE(log.nodes()[1].error);
    EXPECT_EQ(log.nodes()[1].parent, step);
    // The error line turns its parent step into an error image in red.
    EXPECT_EQ(log.nodes()[0].image, program::LogImage::Error);
    EXPECT_EQ(log.nodes()[0].colour, program::kLogRed);
}

namespace {

/// The Bus & Task page: the log-in it is shown, box by box.
struct RecordingPage : program::OptionsDialog {
    void Form_ShowMe() override {}
    void RicaricaModuli(bool) override {}
    engine::StepTree& tvXML() override { std::abort(); }
    void BusAndTask(const std::string&, const std::string&, bool& ok) override { ok = false; }
    void OutputResponseDB(const std::string&) override {}
    void set_Computer(const std::string& t) override { shown.computer = t; }
    void set_SystemUserID(const std::string& t) override { shown.systemUserID = t; }
    void set_SystemPassword(const std::string& t) override { shown.systemPassword = t; }
    void set_OperatorUserID(const std::string& t) override { shown.operatorUserID = t; }
    void set_OperatorPassword(const std::string& t) override { shown.operatorPassword = t; }
    void set_CoDiv(const std::string& t) override { shown.coDiv = t; }
    BusAndTaskSettings shown;
};

/// What the call put into the controls as the log-in.
BusAndTaskSettings calledWith()
{
    BusAndTaskSettings s;
    const std::pair<const char*, std::string*> puts[] = {{"System.put Machine=", &s.computer},
                                                         {"System.put SystemUserId=", &s.systemUserID},
                                                         {"System.put SystemPassword=", &s.systemPassword},
                                                         {"Session.put OperatorId=", &s.operatorUserID},
                                                         {"Session.put OperatorPassword=", &s.operatorPassword},
                                                         {"Session.put CoDiv=", &s.coDiv}};
    for (const std::string& call : g_calls)
        for (const auto& [prefix, into] : puts)
            if (call.rfind(prefix, 0) == 0)
                *into = call.substr(std::string(prefix).size());
    return s;
}

} // namespace

TEST_F(BusFixture, TheCallAndThePageReadOneLogInAfterAnotherWritersSave)
{
    RecordingPage page;
    // The page takes the fourth window slot; the third is left empty.
    SettingsWindows settings{folder.store, {&folder.values, &folder.fields, nullptr, &page}};
    (void)settings.read();
    BusAndTaskCaller caller(&registry, folder.store, &log);
    bool ok = false;
    caller.BusAndTask("T", "", ok);
    // The call and the page read the same log-in from the same store.
    EXPECT_EQ(calledWith(), page.shown);

    const std::string other = "<zentrikServer><BusAndTask computer=\"altro\" systemUserID=\"sys2\" systemPassword=\"" +
                              program::CodificaPassword("nuova") + "\" operatorUserID=\"op\" operatorPassword=\"" +
                              program::CodificaPassword("pw&1") + "\" coDiv=\"02\"/></zentrikServer>";
    const struct {
        const char* name;
        std::string file;
        BusAndTaskSettings expected;
    } cases[] = {
        {"another writer's save", other, {"altro", "sys2", "nuova", "op", "pw&1", "02"}},
        // Written by hand in capitals: the reader takes it, the exact-name path would not.
        {"a hand's element in capitals",
         "<zentrikServer><BUSANDTASK computer=\"mano\" systemUserID=\"s\" "
         "systemPassword=\"" +
             program::CodificaPassword("m") +
             "\" operatorUserID=\"o\" operatorPassword=\"\" coDiv=\"03\"/>"
             "</zentrikServer>",
         {"mano", "s", "m", "o", "", "03"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder.write("zentrikServer.xml", c.file);
        // Taken when the page comes to the front; the call uses what the page shows.
        ASSERT_TRUE(settings.reload());
        EXPECT_EQ(page.shown, c.expected);
        // Cleared so that calledWith sees only the next call's puts.
        g_calls.clear();
        caller.BusAndTask("T", "", ok);
        EXPECT_EQ(calledWith(), c.expected);
    }

    // A password confirmed on the page counts at the next call.
    dtest::ScriptedPrompts prompts;
    // The scripted confirmation matches the typed password, so the change is accepted.
    prompts.passwords = {"ancora"};
    dtest::RecordingMessages messages;
    (void)ChangeBusAndTaskPassword(settings, PasswordKind::Operator, "ancora", page.shown, prompts, messages);
    g_calls.clear();
    caller.BusAndTask("T", "", ok);
    EXPECT_EQ(calledWith().operatorPassword, "ancora");
    // The computer is still the one from the last case, so the password change left the other
    // values alone.
    EXPECT_EQ(calledWith().computer, "mano");
}

TEST_F(BusFixture, APasswordSetOnAFolderWithoutTheElementIsWrittenWholeAndReadAtTheNextStart)
{
    // The demo as shipped: no BusAndTask element.
    std::filesystem::copy_file(std::filesystem::path(ZS_DEMO_DIR) / "zentrikServer.xml",
                               folder.home() / "zentrikServer.xml", std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(folder.store.load());
    EXPECT_TRUE(folder.settings.read().empty());
    // What the operator typed in the other boxes of the page.
    const BusAndTaskSettings page{"vevira01", "sistema", "", "operatore", "", "01"};
    dtest::ScriptedPrompts prompts;
    // One answer per change: the first confirms the system password here, the second the operator
    // password further down.
    prompts.passwords = {"s3gret", "op&1"};
    dtest::RecordingMessages messages;
    EXPECT_EQ(ChangeBusAndTaskPassword(folder.settings, PasswordKind::System, "s3gret", page, prompts, messages),
              "s3gret");
    // No message means the confirmation matched and the change was taken.
    EXPECT_TRUE(messages.shown.empty());
    // The next start reads the element whole, the system password in it.
    {
        dtest::RecordingMessages m;
        // A new store reads the file from disk, not the fixture's copy in memory.
        program::SettingsStore next(folder.home());
        ASSERT_TRUE(next.load());
        EXPECT_TRUE(next.value().problems.empty()) << next.value().problems.front();
        EXPECT_EQ(ReadBusAndTaskSettings(next),
                  (BusAndTaskSettings{"vevira01", "sistema", "s3gret", "operatore", "", "01"}));
    }
    // The operator password then changes only itself.
    BusAndTaskSettings shown = page;
    shown.computer = "cambiato a mano"; // typed in a box that is not written back
    EXPECT_EQ(ChangeBusAndTaskPassword(folder.settings, PasswordKind::Operator, "op&1", shown, prompts, messages),
              "op&1");
    dtest::RecordingMessages m;
    program::SettingsStore next(folder.home());
    ASSERT_TRUE(next.load());
    EXPECT_TRUE(next.value().problems.empty());
    EXPECT_EQ(ReadBusAndTaskSettings(next),
              (BusAndTaskSettings{"vevira01", "sistema", "s3gret", "operatore", "op&1", "01"}));
    const std::string file = folder.read("zentrikServer.xml");
    EXPECT_EQ(file.find("s3gret"), std::string::npos); // stored encoded
    // The rest of the demo file survives the rewrite of the element.
    EXPECT_NE(file.find("<MittenteOrdini>ordini@zentrik.it</MittenteOrdini>"), std::string::npos) << file;
}

TEST_F(BusFixture, MissingControlsAreAFailedTaskNotACrash)
{
    // An empty registry has no class for the System control, so the caller cannot create it.
    automation::ClassRegistry empty;
    BusAndTaskCaller caller(&empty, folder.store, &log);
    bool ok = true;
    caller.BusAndTask("T", "", ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(log.nodes().size(), 1u);
    // The failure line names the missing control after the usual headline.
    EXPECT_EQ(log.nodes()[0].text, "Errore durante la fase di Bus&Task\r\ncontrollo KOR8_API.System non disponibile");

    // A null registry is also reported as a failed task.
    BusAndTaskCaller noRegistry(nullptr, folder.store, &log);
    noRegistry.BusAndTask("T", "", ok);
    EXPECT_FALSE(ok);
}

TEST_F(BusFixture, AMemberThatRaisesEndsAsFailureWithBothLoginsClosed)
{
    // Login throws, so the run stops after the log-in and goes straight to closing.
    g_script.failLogin = true;
    BusAndTaskCaller caller(&registry, folder.store, &log);
    bool ok = true;
    caller.BusAndTask("T", "", ok);
    EXPECT_FALSE(ok);
    ASSERT_GE(g_calls.size(), 3u);
    // Both close calls still come last, the session's before the system's.
    EXPECT_EQ(g_calls[g_calls.size() - 2], "Session.Close");
    EXPECT_EQ(g_calls.back(), "System.Close");
    ASSERT_EQ(log.nodes().size(), 1u);
    EXPECT_EQ(log.nodes()[0].text.rfind("Errore durante la fase di Bus&Task\r\n", 0), 0u);
    // The logged failure never carries the decoded system password.
    EXPECT_EQ(log.nodes()[0].text.find("s3gret"), std::string::npos);
}

TEST(BusAndTaskFailureLine, NumbersCarryASignPlace)
{
    // A non-negative number gets a leading space where a negative one has its minus, so columns
    // line up: 0 gives " 0", -7 gives "-7".
    EXPECT_EQ(signedNumber(0), " 0");
    EXPECT_EQ(signedNumber(-7), "-7");
    EXPECT_EQ(signedNumber(2147483647), " 2147483647");
    EXPECT_EQ(BusAndTaskFailureLine(-1, -2, 3, 4),
              "Errore durante la fase di Bus&Task\r\nLastErr: -1 Stat: -2 Reason: 3 SubError: 4");
}

TEST_F(BusFixture, PasswordChangeAsTable)
{
    struct Case {
        const char* name;
        std::string box;
        std::vector<std::string> answers;
        std::string expectedBox;
        std::string expectedStored;
        int prompts;
        int messages;
    };
    // A cancelled prompt answers an empty string, which fails to match and is handled as a
    // mismatch.
    const Case cases[] = {
        {"unchanged box opens no prompt", "s3gret", {}, "s3gret", "s3gret", 0, 0},
        {"confirmed change is stored", "nuova", {"nuova"}, "nuova", "nuova", 1, 0},
        {"mismatch restores the stored one", "nuova", {"diversa"}, "s3gret", "s3gret", 1, 1},
        {"cancel is a mismatch", "nuova", {""}, "s3gret", "s3gret", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again per case, rewriting the settings file and resetting the globals so each
        // case starts from "s3gret".
        SetUp();
        dtest::ScriptedPrompts prompts;
        for (const auto& a : c.answers)
            prompts.passwords.push_back(a);
        dtest::RecordingMessages messages;
        // An empty page passes the box's text alone; the other log-in values are empty.
        const std::string box =
            ChangeBusAndTaskPassword(folder.settings, PasswordKind::System, c.box, {}, prompts, messages);
        EXPECT_EQ(box, c.expectedBox);
        EXPECT_EQ(static_cast<int>(prompts.passwordCaptions.size()), c.prompts);
        EXPECT_EQ(static_cast<int>(messages.shown.size()), c.messages);
        if (c.messages) {
            EXPECT_EQ(messages.shown[0].text, "la seconda password non corrisponde con la prima. Ritentare");
        }
        // What is on disk, read afresh.
        dtest::RecordingMessages m;
        program::SettingsStore reread(folder.home());
        ASSERT_TRUE(reread.load());
        EXPECT_EQ(ReadBusAndTaskSettings(reread).systemPassword, c.expectedStored);
        if (c.prompts) {
            EXPECT_EQ(prompts.passwordCaptions[0], "Cambio password di sistema per accesso Bus&Task");
        }
    }
}

TEST_F(BusFixture, EnterThenLeavingPromptsOnce)
{
    dtest::ScriptedPrompts prompts;
    prompts.passwords = {"nuova"};
    dtest::RecordingMessages messages;
    std::string box = ChangeBusAndTaskPassword(folder.settings, PasswordKind::Operator, "nuova", {}, prompts, messages);
    // The second call finds the box equal to the stored password, so it does not prompt again.
    box = ChangeBusAndTaskPassword(folder.settings, PasswordKind::Operator, box, {}, prompts, messages);
    EXPECT_EQ(prompts.passwordCaptions.size(), 1u);
    EXPECT_EQ(prompts.passwordCaptions[0], "Cambio password dell'operatore per accesso Bus&Task");
    EXPECT_EQ(ReadBusAndTaskSettings(folder.store).operatorPassword, "nuova");
    EXPECT_EQ(folder.read("zentrikServer.xml").find("nuova"), std::string::npos); // stored encoded
}
