#pragma once
// The settings as a plain value: what zentrikServer.xml holds for the program (the program-wide
// values, the database the program connects to as written, the secondary options, the cube list
// with its refresh choices, the Bus & Task log-in, the settings reached by their exact names) and
// the problems found reading it. Read from a
// settings document and written into one by the functions below, which know no window: the
// settings store reads and saves it, the windows show it and give it back.

#include "program/ProgramSettings.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zs::xml {
class Element;
}

namespace zs::program {

/// The settings fields that the secondary-options window shows and the save-all collects.
struct SecondaryOptionsFields {
    int chkStartup = 1;
    int chkMinimize = 1;
    std::string txtMese = "1";
    std::string txtSmtp;
    bool txtSmtpEnabled = true;
    NotifyWhen optErrors = NotifyWhen::Never;
    NotifyWhat optErrorsType = NotifyWhat::ErrorsOnly;
    int chkAutentifica = 0;
    std::string txtUsername;
    std::string txtPwd; ///< clear text
};

/// One cube of the cube list: name, refresh choice and the date of the last processing as text.
struct InfoCubo {
    std::string nome;
    RefreshChoice aggiornamento = RefreshChoice::Full;
    std::string data;
    friend bool operator==(const InfoCubo&, const InfoCubo&) = default;
};

/// The cube window's settings. Read from a file: the OLAP server and database when it names them
/// (a database lists its cubes anew) and the choices of the `cubo` elements after that, in order.
/// Collected from the window: its fields and its whole cube list.
struct CubeSettings {
    std::optional<std::string> server;
    std::optional<std::string> database;
    std::vector<InfoCubo> cubes;
};

/// The Bus & Task log-in of the `BusAndTask` element, its passwords in clear.
struct BusAndTaskLogin {
    std::string computer;
    std::string systemUserID;
    std::string systemPassword;
    std::string operatorUserID;
    std::string operatorPassword;
    std::string coDiv;
    friend bool operator==(const BusAndTaskLogin&, const BusAndTaskLogin&) = default;
};

/// The settings that only their exact element names reach (the first element so named), as
/// their texts: empty when the file holds none.
struct NamedSettings {
    std::string pause;          ///< milliseconds waited before each connection attempt
    std::string email;          ///< the run notification's recipient
    std::string emailTo;        ///< the run notification's recipient's display name
    std::string MittenteOrdini; ///< the order mails' sender
    friend bool operator==(const NamedSettings&, const NamedSettings&) = default;
};

/// The database settings as the file writes them (the configuration wizard's): the program-wide
/// values hold them as the program uses them (lower-cased, masked by the server type).
struct ConnectionSettings {
    std::string serverType;
    std::string serverName;
    std::string database;
    std::string login;
    std::string password; ///< clear text
    std::string databaseAccess;
    friend bool operator==(const ConnectionSettings&, const ConnectionSettings&) = default;
};

struct Settings {
    ProgramSettings program;
    ConnectionSettings connection;
    SecondaryOptionsFields options;
    CubeSettings cubes;
    std::optional<BusAndTaskLogin> bus; ///< when the file holds a complete element
    NamedSettings named;
    /// What did not read: a value that does not convert keeps its default ("Valore non valido per
    /// TIMEOUT: …"), an incomplete element is skipped, a password written by hand is named.
    std::vector<std::string> problems;
};

/// The start-up reader: walks the root's children in document order (names compared
/// upper-cased, the last occurrence winning) onto `into`, after setting the defaults a file
/// without them gives; a missing provider template becomes the standard one of the server type.
/// Bare file names are taken in `programFolder`.
void readSettings(Settings& into, const xml::Element& root, const std::filesystem::path& programFolder);
/// Reads only the elements whose upper-cased names `names` holds onto `into`, each first set
/// back to what a file without it gives (another writer may have removed it; a `cubo` name
/// empties the cube list, which the file's `cubo` elements then fill).
void readSettingElements(Settings& into, const xml::Element& root, const std::filesystem::path& programFolder,
                         const std::set<std::string>& names);
/// `from` written into `root`, whose settings read as `stored`. What differs from `stored` among
/// the database settings, the Bus & Task log-in, the named settings and the OLAP server and
/// database is set in place
/// (an element missing is appended); then, always, every `cubo` is replaced by the cube list and
/// the secondary options and the time-out are removed and appended anew so they stand last.
/// Passwords are written encoded; one the encoding cannot hold leaves the stored one.
void writeSettings(xml::Element root, const Settings& from, const Settings& stored);
/// The upper-cased names of the elements writeSettings sets in place for `from` over `stored`.
std::set<std::string> changedElements(const Settings& from, const Settings& stored);

} // namespace zs::program
