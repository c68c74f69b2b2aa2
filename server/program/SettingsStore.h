#pragma once
// The settings store over zentrikServer.xml: the settings value read from the file, one setting read or written by path
// ("Element" or "Element.attribute"), and the save of a value onto the file as other writers left it.

#include "program/Settings.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "xml/XmlDocument.h"

namespace zs::fs {
class FileOps;
}

namespace zs::program {

/// A setting read by path: a boolean ("vero"/"falso") or the text.
using SettingValue = std::variant<bool, std::string>;

/// zentrikServer.xml as a settings value: read, saved with the caller's changes onto the file as
/// it stands on disk, and reloaded. It knows no window, shows no box and never yields: its owner
/// shows the value (and what a load or a save says) and hands back its own.
class SettingsStore {
  public:
    explicit SettingsStore(std::filesystem::path programFolder);

    /// The file system calls saves go through (tests inject failures).
    void setFileOps(fs::FileOps& ops) { m_ops = &ops; }
    /// Where a save says what it did on its own account (saved without the save lock, a file kept
    /// beside): the program shows a box, zs-extract writes a day-log line. Unset, nothing is said.
    void setNotices(std::function<void(const std::string&)> say) { m_notices = std::move(say); }

    /// Loads the program folder's zentrikServer.xml into DocImpostazioni and reads the value from
    /// it (which names the file in FileImpostazioni). False when there is no (readable) settings
    /// file: a file that is there but does not load is said by the value's only problem ("Errore
    /// nel file …", for the caller's box), a missing one by none.
    bool load();
    /// After a failed load: something stands at the settings file's name that is not a regular
    /// file, or is too large; the wizard must not replace it.
    bool refused() const { return m_refused; }
    /// After a refused load: why, in the words of the load's message ("… è una pipe, non un file").
    const std::string& refusal() const { return m_refusal; }
    /// A settings document with its root element is loaded (or set): the value reads from it.
    bool hasDocument() const { return m_doc && !m_doc->root().isNull(); }
    xml::Document* DocImpostazioni() { return m_doc ? &*m_doc : nullptr; }
    /// A document of the caller's (the wizard's new one): everything in it is this store's own
    /// change, to be written onto whatever the file holds by then.
    void setDocument(std::optional<xml::Document> doc);

    /// The settings as last read, saved or reloaded.
    const Settings& value() const { return m_value; }
    /// Reads the value from the root's children. A value that does not convert keeps its
    /// default; the returned list says which (empty when all went well).
    std::vector<std::string> LeggiImpostazioni(const xml::Element& root);

    /// The value at `path`; "" when the document or the element is missing. A missing
    /// attribute reads as "" and sets `error`.
    SettingValue LeggiImpostazione(const std::string& path, std::string* error = nullptr) const;
    /// LeggiImpostazione as text (a boolean gives "vero" or "falso").
    std::string LeggiTesto(const std::string& path) const;
    /// Writes one setting into the document (not to disk), as the text it is: a boolean is
    /// written as "vero" or "falso" by its caller. False without a document.
    bool ScriviImpostazione(const std::string& path, const std::string& value);
    /// Writes `changes` into the document and the file atomically (mode 0600: it holds
    /// passwords). False, with `error`, when there is no document or the write failed; the old
    /// file is then untouched.
    ///
    /// The folder has other writers (zs-extract, an editor, another window's save): under the
    /// settings' save lock the file is read again, and what this store changed since it last
    /// read or wrote the file is written onto the file as it stands. A setting the store did not
    /// change keeps the file's value, which the value takes (`taken()` names it); one that both
    /// changed takes the store's.
    ///
    /// What the save says of itself (written without the save lock, an unreadable file kept
    /// beside) is said once the file is written: to `notices` when given, for the caller to `say`
    /// once its windows show the saved value, else through the notices at the end of the save.
    bool SalvaImpostazioni(const Settings& changes, std::string* error = nullptr,
                           std::vector<std::string>* notices = nullptr);
    /// Says a save's notice where notices go (setNotices).
    void say(const std::string& text) const;
    /// Takes what other writers saved since the store last read or wrote the file into the
    /// document and the value, for every setting that `current` (what the caller holds, saved
    /// or not) has not changed. Nothing to do (false) when the file is missing, refused, does not
    /// parse or has not changed.
    bool Ricarica(const Settings& current);
    /// The upper-cased element names the last save or reload took from another writer, with the
    /// OLAP server, database and `cubo` together when one of them came: what a window showing
    /// the value shows again.
    const std::set<std::string>& taken() const { return m_taken; }
    /// Grows each time the value takes what another writer saved: a window that shows it shows
    /// it again when it has shown an older generation.
    unsigned generation() const { return m_generation; }

    const std::filesystem::path& programFolder() const { return m_programFolder; }

    /// One setting as compared between writers: an element's attributes and its content.
    struct Snapshot {
        std::vector<std::pair<std::string, std::string>> attributes;
        std::string content;
        bool operator==(const Snapshot&) const = default;
    };
    /// The root's elements by key: the exact name, a `cubo` with its cube's name, a repeated
    /// element with its occurrence.
    using Snapshots = std::map<std::string, Snapshot>;

  private:
    /// `changes` written into `doc`, whose settings read as the value.
    void write(xml::Document& doc, const Settings& changes) const;
    /// Both baselines from the document as it is now, read from or written to the file.
    void rebase();
    /// Folds into `mine` what `disk` changed since m_fileBase where `mine` kept m_ownBase's value;
    /// the element names taken or removed that way. The baselines follow: the file's becomes
    /// `disk`, this store's takes what was folded.
    std::vector<std::string> fold(xml::Document& mine, const xml::Element& disk);
    /// After a write of `changes` and a fold that took `taken`: the value becomes `changes` with
    /// those elements, and the ones set here in place, read again from the document.
    void refresh(Settings changes, const std::vector<std::string>& taken, std::set<std::string> rewritten);

    std::filesystem::path m_programFolder;
    std::string m_file; ///< the settings file a save writes
    fs::FileOps* m_ops = nullptr;
    std::optional<xml::Document> m_doc;
    Settings m_value;
    std::set<std::string> m_written; ///< upper-cased names written by path since the last save
    std::set<std::string> m_taken;
    bool m_refused = false;
    std::string m_refusal;
    unsigned m_generation = 0;
    bool m_savedUnlocked = false; ///< the last save went without the save lock (and said so)
    std::function<void(const std::string&)> m_notices;
    Snapshots m_fileBase; ///< the file as this store last read or wrote it
    Snapshots m_ownBase;  ///< what this store's save would give for it unchanged
};

} // namespace zs::program
