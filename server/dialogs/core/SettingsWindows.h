#pragma once
// The settings between the settings store and the windows: a value read from the file goes into
// the program-wide values, the option fields, the cube window, the options dialog and the main
// window; a save collects the caller's value from them and hands it to the store, and what the
// save changed or took from other writers goes back into them. Made once the windows exist, with
// all of them; it never lets window events run (a caller that wants them run does so before it
// saves). The store itself knows no window.

#include "program/Settings.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zs::program {
class CubeWindow;
class MainWindow;
class OptionsDialog;
class SettingsStore;
} // namespace zs::program

namespace zs::dialogs {

class SettingsWindows {
  public:
    /// What shows the settings; any may be missing (zs-extract has no window but the cube list).
    struct Windows {
        program::ProgramSettings* values = nullptr;
        program::SecondaryOptionsFields* fields = nullptr;
        program::CubeWindow* cubes = nullptr;
        program::OptionsDialog* options = nullptr;
        program::MainWindow* main = nullptr;
    };

    SettingsWindows(program::SettingsStore& store, Windows windows);

    program::SettingsStore& store() const { return m_store; }

    /// Shows all of the value the store's load read; the problems found reading it. Nothing
    /// without a settings document.
    std::vector<std::string> read();
    /// Saves what the windows hold, with `change` applied to it first (the wizard's fields, a
    /// password), and puts what `change` set in the windows' fields and shows what the save took
    /// from other writers; then
    /// says what the save said of itself (saved without the lock). As the store's save.
    bool save(std::string* error = nullptr, const std::function<void(program::Settings&)>& change = {});
    /// Takes what other writers saved into the windows, for what they have not changed.
    bool reload();

    /// Shows `value`: every part of it when `names` is empty, else the parts of those upper-cased
    /// element names. The values and fields take it whole; the cube window its OLAP server, its
    /// database (whose cubes it lists anew) and the stored choices of the cubes it lists, which
    /// its grid then shows; the options dialog the Bus & Task log-in; the main window the
    /// start-with-the-desktop entry.
    void show(const program::Settings& value, const std::set<std::string>& names = {}) const;
    /// The value the windows hold, over the store's. With `live` (a save) an OLAP server or
    /// database other than the stored one lists the cubes anew (every choice back to the full
    /// one).
    program::Settings collect(bool live) const;

  private:
    /// What a save's change set that the windows do not hold yet, put in their fields: the cube
    /// window's OLAP server and database (its cube list is not asked of the server here), the
    /// options dialog's Bus & Task log-in.
    void showFields(const program::Settings& value, const std::set<std::string>& names) const;

    program::SettingsStore& m_store;
    Windows m_windows;
};

} // namespace zs::dialogs
