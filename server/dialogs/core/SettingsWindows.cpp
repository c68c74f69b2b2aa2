/*
 * Moves settings between the store and the windows that show them. read shows the whole loaded
 * value. save collects the windows' value over the store's, applies the caller's change and saves,
 * then puts the changed elements in the windows' fields and shows what the store took from other
 * writers. reload collects without re-listing cubes and shows what the store took. show and
 * showFields choose parts by upper-cased element name.
 */
#include "dialogs/core/SettingsWindows.h"

#include "program/SettingsStore.h"
#include "program/ShellServices.h"

namespace zs::dialogs {

SettingsWindows::SettingsWindows(program::SettingsStore& store, Windows windows)
    : m_store(store)
    , m_windows(windows)
{}

std::vector<std::string> SettingsWindows::read()
{
    if (!m_store.hasDocument())
        return {};
    show(m_store.value());
    return m_store.value().problems;
}

bool SettingsWindows::save(std::string* error, const std::function<void(program::Settings&)>& change)
{
    program::Settings value = collect(/*live=*/true);
    std::set<std::string> changed;
    if (change) {
        // The snapshot taken before the change lets changedElements name only what the change set,
        // so only those elements are pushed back into the window fields below.
        const program::Settings collected = value;
        change(value);
        changed = program::changedElements(value, collected);
    }
    std::vector<std::string> notices;
    const bool ok = m_store.SalvaImpostazioni(value, error, &notices);
    showFields(m_store.value(), changed);
    // An empty taken set must not reach show, where an empty set means every part.
    if (!m_store.taken().empty())
        show(m_store.value(), m_store.taken());
    // Said once the file is written and the windows show it: a box lets window events run,
    // and a save they start must collect what the windows show now.
    for (const std::string& notice : notices)
        m_store.say(notice);
    return ok;
}

bool SettingsWindows::reload()
{
    // Not live, so the cube window is not re-listed before the store reloads.
    if (!m_store.Ricarica(collect(/*live=*/false)))
        return false;
    show(m_store.value(), m_store.taken());
    return true;
}

void SettingsWindows::show(const program::Settings& value, const std::set<std::string>& names) const
{
    // An empty set selects every part; the values and fields below are set whole whatever the
    // names.
    auto named = [&names](const char* name) { return names.empty() || names.count(name) > 0; };
    const Windows& w = m_windows;
    if (w.values)
        *w.values = value.program;
    if (w.fields)
        *w.fields = value.options;
    if (w.cubes && (named("SERVEROLAP") || named("DATABASEOLAP") || named("CUBO"))) {
        if (value.cubes.server)
            w.cubes->set_MacchinaOLAP(*value.cubes.server);
        // The cube list is asked anew only when a database is stored; the stored choices are then
        // applied to the cubes it lists.
        if (value.cubes.database) {
            w.cubes->set_DatabaseCubi(*value.cubes.database);
            w.cubes->Inizializza();
        }
        for (const program::InfoCubo& cube : value.cubes.cubes)
            w.cubes->modifyCube(cube.nome, cube.aggiornamento, cube.data);
        // The grid shows the list as it now stands, not the choices it held before.
        w.cubes->AggiornaTabellaCubi();
    }
    if (w.options && value.bus && named("BUSANDTASK")) {
        const program::BusAndTaskLogin& b = *value.bus;
        w.options->set_Computer(b.computer);
        w.options->set_SystemUserID(b.systemUserID);
        w.options->set_SystemPassword(b.systemPassword);
        w.options->set_OperatorUserID(b.operatorUserID);
        w.options->set_OperatorPassword(b.operatorPassword);
        w.options->set_CoDiv(b.coDiv);
    }
    if (w.main && named("STARTUP"))
        w.main->ChangeStartup(value.options.chkStartup == 1);
}

void SettingsWindows::showFields(const program::Settings& value, const std::set<std::string>& names) const
{
    const Windows& w = m_windows;
    // An absent server or database empties the field rather than keeping the old text.
    if (w.cubes && names.count("SERVEROLAP"))
        w.cubes->set_MacchinaOLAP(value.cubes.server.value_or(std::string()));
    if (w.cubes && names.count("DATABASEOLAP"))
        w.cubes->set_DatabaseCubi(value.cubes.database.value_or(std::string()));
    if (names.count("BUSANDTASK"))
        show(value, {"BUSANDTASK"});
}

program::Settings SettingsWindows::collect(bool live) const
{
    const Windows& w = m_windows;
    const program::CubeSettings& stored = m_store.value().cubes;
    // A server or database typed but not yet stored re-lists the cubes first, so cubes() below
    // belongs to the new pair.
    if (live && w.cubes &&
        (stored.server.value_or(std::string()) != w.cubes->txtDsoServer() ||
         stored.database.value_or(std::string()) != w.cubes->txtDsoDb())) {
        w.cubes->Inizializza();
        w.cubes->AggiornaTabellaCubi();
    }
    // Starting from the store's value keeps what no window holds here, such as the connection and
    // the Bus & Task log-in.
    program::Settings value = m_store.value();
    if (w.values)
        value.program = *w.values;
    if (w.fields)
        value.options = *w.fields;
    if (w.cubes)
        value.cubes = program::CubeSettings{w.cubes->txtDsoServer(), w.cubes->txtDsoDb(), w.cubes->cubes()};
    return value;
}

} // namespace zs::dialogs
