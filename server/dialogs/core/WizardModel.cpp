/*
 * Drives the configuration wizard apart from its window. WizardFlow remembers the page shown, so
 * MostraPasso can skip the page the chosen target kind does not use in the direction of travel. It
 * also fills that page's texts and buttons; page 6 carries WizardRecap. LoadWizardFields reads a
 * settings value into the fields when the wizard opens. FinishWizard refuses passwords the store
 * cannot encode, then saves through SettingsWindows with writeWizardFields applied as the change,
 * so the windows show what was written.
 */
#include "dialogs/core/WizardModel.h"

#include "dialogs/core/SettingsWindows.h"
#include "program/PasswordCodec.h"
#include "program/Settings.h"
#include "program/SettingsStore.h"
#include "program/ShellServices.h"
#include "xml/XmlDocument.h"

namespace zs::dialogs {

WizardPage WizardFlow::MostraPasso(int n, const WizardFields& f)
{
    WizardPage p;
    // Checked on the page asked for, before the skip rule below changes it.
    if (n == 3 && f.txtPassword0 != f.txtPassword1)
        p.passwordMismatch = true;
    // Access skips page 3, and SQL Server or Oracle skip page 2, in the direction the operator is
    // going. An Access target asking for 3 from page 4 gets 2, or from page 2 gets 4. An Oracle
    // target asking for 2 from page 3 gets 1, or from page 1 gets 3. Mixed sees every page.
    if (f.kind == ServerKind::Access && n == 3)
        n = m_current == 4 ? 2 : 4;
    else if ((f.kind == ServerKind::SqlServer || f.kind == ServerKind::Oracle) && n == 2)
        n = m_current == 3 ? 1 : 3;
    // Focus goes to the first password only when page 3 is the page really shown.
    p.focusFirstPassword = p.passwordMismatch && n == 3;
    m_current = n;
    p.page = n;
    p.lblStep1 = "Passo " + std::to_string(n) + " - ";
    switch (n) {
    case 1:
        p.lblStep1 += "Scelta del supporto di estrazione";
        p.lblStep2 = "La scelta del supporto deve essere determinata in base alle licenze in possesso e alla "
                     "performance richiesta";
        break;
    case 2:
        p.lblStep1 += "Scelta del database Ms Access";
        p.lblStep2 = "Specificare il percorso completo del database Ms Access";
        break;
    case 3:
        if (f.kind == ServerKind::Oracle) {
            p.lblStep1 += "Configurazione accesso al database Oracle";
            p.lblStep2 = "Specificare il server Oracle, il database e le impostazioni di accesso";
            p.lblServer = "Server Oracle";
        } else {
            p.lblStep1 += "Configurazione accesso al database Ms SqlServer";
            p.lblStep2 = "Specificare il server Ms SqlServer, il database e le impostazioni di accesso";
            p.lblServer = "Server SqlServer";
        }
        break;
    case 4:
        p.lblStep1 += "Configurazione accesso al database Olap";
        p.lblStep2 = "Specificare il server Olap, il database e le impostazioni di accesso";
        break;
    case 5:
        // A doubled ampersand in a caption shows as one.
        p.lblStep1 += "Impostazioni Bus&&Task";
        p.lblStep2 = "Specificare se utilizzare o meno il Bus&&Task per recuperare informazioni specifiche (solo "
                     "Gestionale Vevira°)";
        p.lblCopyright = kTrademarkNote;
        break;
    case 6:
        p.lblStep1 += "Completamento configurazione guidata";
        p.lblStep2 = "Premere su Fine per completare l'operazione";
        p.recap = WizardRecap(f);
        p.fineVisible = true;
        p.avantiVisible = false;
        p.indietroVisible = false;
        break;
    default:
        break;
    }
    p.busFieldsVisible = f.useBusAndTask;
    // The tooltips count plainly as n minus one and n plus one, whatever page the skip rule will
    // lead to.
    p.indietroEnabled = n > 1;
    p.indietroToolTip = "Passo " + std::to_string(n - 1);
    p.avantiToolTip = "Passo " + std::to_string(n + 1);
    return p;
}

std::string WizardRecap(const WizardFields& f)
{
    const std::string crlf = "\r\n";
    std::string r = "E' stata scelta la seguente configurazione" + crlf + crlf;
    r += "Supporto di estrazione : ";
    switch (f.kind) {
    case ServerKind::Access:
        r += "solo Ms Access";
        break;
    case ServerKind::Mixed:
        r += "Misto (Access e SqlServer)";
        break;
    case ServerKind::Oracle:
        r += "Oracle";
        break;
    case ServerKind::SqlServer:
        r += "solo Ms SqlServer";
        break;
    }
    r += crlf + crlf;
    // The Access database is listed for every kind but SQL Server alone, and the server block for
    // every kind but Access alone, so Mixed lists both.
    if (f.kind != ServerKind::SqlServer)
        r += "Database MsAccess : " + f.txtAccess + crlf + crlf;
    if (f.kind != ServerKind::Access) {
        r += (f.kind == ServerKind::Oracle ? "Server Oracle : " : "Server MsSqlServer : ") + f.txtServerName + crlf;
        r += "Database : " + f.txtDb + crlf;
        r += "Login : " + f.txtLogin + crlf + crlf;
    }
    r += "Server Olap : " + f.txtserverolap + crlf;
    r += "Database Olap : " + f.txtdbolap + crlf + crlf;
    if (!f.useBusAndTask) {
        r += "Bus&Task non utilizzato" + crlf;
    } else {
        r += "Bus&Task utilizzato" + crlf;
        r += "Vevira : " + f.txtVevira + crlf;
        r += "Utente di sistema : " + f.txtsyslogin + crlf;
        r += "Utente operatore : " + f.txtOpLogin + crlf;
        r += "Co/Div : " + f.txtCoDiv + crlf;
    }
    return r;
}

WizardFields LoadWizardFields(const program::Settings& value)
{
    WizardFields f;
    const program::ConnectionSettings& c = value.connection;
    // The wizard offers the four known types; a file with any other shows the first.
    switch (program::parseServerType(c.serverType)) {
    case program::ServerType::Oracle:
        f.kind = ServerKind::Oracle;
        break;
    case program::ServerType::SqlServer:
        f.kind = ServerKind::SqlServer;
        break;
    case program::ServerType::Mixed:
        f.kind = ServerKind::Mixed;
        break;
    case program::ServerType::Access:
    case program::ServerType::Unknown:
        break;
    }
    f.txtAccess = c.databaseAccess;
    f.txtServerName = c.serverName;
    f.txtDb = c.database;
    f.txtLogin = c.login;
    f.txtPassword0 = c.password;
    // The confirmation starts equal, so the database page opens without a mismatch.
    f.txtPassword1 = f.txtPassword0;
    f.txtserverolap = value.cubes.server.value_or(std::string());
    f.txtdbolap = value.cubes.database.value_or(std::string());
    const program::BusAndTaskLogin bus = value.bus.value_or(program::BusAndTaskLogin{});
    f.txtVevira = bus.computer;
    // Bus & Task counts as chosen when the stored log-in names a computer.
    f.useBusAndTask = !f.txtVevira.empty();
    f.txtsyslogin = bus.systemUserID;
    f.txtSysPwd = bus.systemPassword;
    f.txtOpLogin = bus.operatorUserID;
    f.txtOpPwd = bus.operatorPassword;
    f.txtCoDiv = bus.coDiv;
    return f;
}

int WizardPasswordPage(WizardPasswordBox box)
{
    return box == WizardPasswordBox::Password0 || box == WizardPasswordBox::Password1 ? 3 : 5;
}

std::optional<WizardPasswordBox> RefusedWizardPassword(const WizardFields& f, int page)
{
    // Boxes are tried in this order, and the first refused one is returned.
    const std::pair<WizardPasswordBox, const std::string*> boxes[] = {
        {WizardPasswordBox::Password0, &f.txtPassword0},
        {WizardPasswordBox::Password1, &f.txtPassword1},
        {WizardPasswordBox::SysPwd, &f.txtSysPwd},
        {WizardPasswordBox::OpPwd, &f.txtOpPwd},
    };
    for (const auto& [box, text] : boxes) {
        const int on = WizardPasswordPage(box);
        // For example, an Access target with Bus & Task off checks no box and always gives
        // nothing.
        const bool used = on == 3 ? f.kind != ServerKind::Access : f.useBusAndTask;
        if (used && (page == 0 || page == on) && !program::PasswordCodificabile(*text))
            return box;
    }
    return std::nullopt;
}

void writeWizardFields(program::Settings& value, const WizardFields& f)
{
    const char* kinds[] = {"ACCESS", "MIXED", "SQLSERVER", "ORACLE"};
    const bool access = f.kind == ServerKind::Access;
    // kinds is indexed by the enum's values 0 to 3. Fields the kind does not use are written
    // empty: Access clears the server, database, login and password, SQL Server clears the Access
    // path, and Mixed and Oracle keep both.
    value.connection = {kinds[static_cast<int>(f.kind)], access ? "" : f.txtServerName,
                        access ? "" : f.txtDb,           access ? "" : f.txtLogin,
                        access ? "" : f.txtPassword0,    f.kind == ServerKind::SqlServer ? "" : f.txtAccess};
    value.cubes.server = f.txtserverolap;
    value.cubes.database = f.txtdbolap;
    if (f.useBusAndTask)
        value.bus =
            program::BusAndTaskLogin{f.txtVevira, f.txtsyslogin, f.txtSysPwd, f.txtOpLogin, f.txtOpPwd, f.txtCoDiv};
    else
        value.bus = program::BusAndTaskLogin{"", "", "", "", "", "2"};
}

bool FinishWizard(SettingsWindows& settings, const WizardFields& f, std::string* error)
{
    // Refused before any document is made or anything is written; the caller gets the store's
    // message.
    if (RefusedWizardPassword(f)) {
        if (error)
            *error = program::kPasswordNonCodificabile;
        return false;
    }
    program::SettingsStore& store = settings.store();
    if (!store.hasDocument()) {
        // Opened because there was no settings file: start one for the program folder.
        xml::Document doc;
        doc.setDeclaration("UTF-8");
        doc.createRoot("zentrikServer");
        store.setDocument(std::move(doc));
    }
    // Applied as the change, the written elements reach the windows' fields through the save,
    // while what the wizard does not set keeps the value the windows hold.
    return settings.save(error, [&f](program::Settings& value) { writeWizardFields(value, f); });
}

} // namespace zs::dialogs
