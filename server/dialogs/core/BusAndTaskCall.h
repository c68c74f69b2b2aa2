#pragma once
// The Bus & Task page of the options dialog without its window: the logins of the settings
// value (passwords decoded), the task call that drives the bus System and Session
// controls through their dispatch ids, and the change of a stored password.

#include "program/Settings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zs::automation {
class ClassRegistry;
class Dispatchable;
} // namespace zs::automation

namespace zs::program {
class MessageService;
class ProgramLog;
class SettingsStore;
} // namespace zs::program

namespace zs::dialogs {

class Prompts;
class SettingsWindows;

inline constexpr const char* kSystemProgId = "KOR8_API.System";
inline constexpr const char* kSessionProgId = "KOR8_API.Session";

/// Dispatch ids of the two controls (the bus library's contract).
namespace dispid {
namespace system {
inline constexpr int SystemHandle = 1, Machine = 5, Port = 6, Environment = 7, SystemUserId = 8, SystemPassword = 9,
                     Close = 10, Login = 11, GetLastStatusCodes = 13;
}
namespace session {
inline constexpr int ParamListCount = 2, ParamList = 3, Environment = 11, OperatorId = 12, OperatorPassword = 13,
                     CoDiv = 14, SystemHandle = 15, TaskName = 16, EnablePrinterEvents = 17, Close = 20, Open = 21,
                     ExecTask = 22;
}
} // namespace dispid

/// The six logins as the settings hold them, passwords in clear.
using BusAndTaskSettings = program::BusAndTaskLogin;

/// The log-in of the store's value (empty when the file holds no whole element).
BusAndTaskSettings ReadBusAndTaskSettings(const program::SettingsStore& store);

/// A 32-bit number as the failure line writes it: a leading blank when not negative.
std::string signedNumber(std::int32_t n);
inline constexpr const char* kBusAndTaskFailure = "Errore durante la fase di Bus&Task";
/// "LastErr: …", the codes of a failed task.
std::string BusAndTaskStatusLine(std::int32_t lastErr, std::int32_t stat, std::int32_t reason, std::int32_t subError);
/// "Errore durante la fase di Bus&Task" CR LF "LastErr: …".
std::string BusAndTaskFailureLine(std::int32_t lastErr, std::int32_t stat, std::int32_t reason, std::int32_t subError);

/// Runs one platform task. The controls are created from the class registry by their ProgIDs
/// on the first call and kept for the dialog's life.
class BusAndTaskCaller {
  public:
    BusAndTaskCaller(const automation::ClassRegistry* registry, program::SettingsStore& store,
                     program::ProgramLog* log);
    ~BusAndTaskCaller();

    /// `ok` is true exactly when ExecTask returned true. A control that is not available or a
    /// member call that fails is logged as a failed task; the logins opened so far are closed.
    void BusAndTask(const std::string& task, const std::string& params, bool& ok);

  private:
    bool ensureControls(std::string& error);
    /// The failure's headline, the program's line break, then `detail`.
    void logFailure(const std::string& detail);
    /// Whether the log-in names a machine; when it does not, says so as the task's failure.
    bool logInIsSet(const BusAndTaskSettings& s);
    /// After a failing member: no log-in is left open, whatever the closing calls answer.
    void closeAfterFailure();

    const automation::ClassRegistry* m_registry;
    program::SettingsStore& m_store;
    program::ProgramLog* m_log;
    std::unique_ptr<automation::Dispatchable> m_system;
    std::unique_ptr<automation::Dispatchable> m_session;
};

enum class PasswordKind { System, Operator };

/// The change of a Bus & Task password after its box was left (or Enter pressed): when the box
/// differs from the stored password, the prompt asks for it again; a matching second entry is
/// saved (encoded) with the settings, a different one shows the mismatch message. Settings
/// without a whole log-in get one with `page`'s other values, as the page shows them. Returns
/// the text the box must show afterwards.
std::string ChangeBusAndTaskPassword(SettingsWindows& settings, PasswordKind kind, const std::string& boxText,
                                     const BusAndTaskSettings& page, Prompts& prompts,
                                     program::MessageService& messages);

} // namespace zs::dialogs
