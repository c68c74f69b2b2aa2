#include "program/SettingsStore.h"

#include "fs/FileOps.h"
#include "fs/Paths.h"
#include "fs/ReadFile.h"
#include "program/PasswordCodec.h"
#include "program/Settings.h"
#include "program/SettingsLock.h"
#include "program/XmlLoader.h"
#include "text/Ascii.h"
#include "text/ItalianFormat.h"
#include "text/SystemReason.h"
#include "xml/XmlUtilities.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace zs::program {

namespace {

struct Path {
    std::string element;
    std::optional<std::string> attribute;
};

Path splitPath(const std::string& path)
{
    Path p;
    const auto dot = path.find('.');
    p.element = path.substr(0, dot);
    if (dot != std::string::npos) {
        const auto next = path.find('.', dot + 1);
        p.attribute = path.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
    }
    return p;
}

/// The root's elements with their keys, in document order.
std::vector<std::pair<std::string, xml::Element>> keyedElements(const xml::Element& root)
{
    std::vector<std::pair<std::string, xml::Element>> out;
    std::map<std::string, int> seen;
    for (const xml::Element& e : root.children()) {
        std::string key = e.name();
        if (key == "cubo")
            key += '\x1f' + e.attribute("nome").value_or(std::string());
        if (const int n = seen[key]++; n > 0)
            key += '\x1e' + std::to_string(n);
        out.emplace_back(std::move(key), e);
    }
    return out;
}

SettingsStore::Snapshot snapshotOf(const xml::Element& e)
{
    return {e.attributes(), e.innerXml()};
}

SettingsStore::Snapshots snapshotsOf(const xml::Element& root)
{
    SettingsStore::Snapshots out;
    for (const auto& [key, e] : keyedElements(root))
        out.emplace(key, snapshotOf(e));
    return out;
}

const SettingsStore::Snapshot* find(const SettingsStore::Snapshots& in, const std::string& key)
{
    const auto it = in.find(key);
    return it == in.end() ? nullptr : &it->second;
}

std::optional<std::string> attributeOf(const SettingsStore::Snapshot* s, const std::string& name)
{
    if (s)
        for (const auto& [n, v] : s->attributes)
            if (n == name)
                return v;
    return std::nullopt;
}

void setAttributeOf(SettingsStore::Snapshot& s, const std::string& name, const std::optional<std::string>& value)
{
    auto it = std::find_if(s.attributes.begin(), s.attributes.end(), [&](const auto& a) { return a.first == name; });
    if (it != s.attributes.end() && value)
        it->second = *value;
    else if (it != s.attributes.end())
        s.attributes.erase(it);
    else if (value)
        s.attributes.emplace_back(name, *value);
}

/// The elements every save writes, as a file without them reads: what a writer's save gives for
/// a setting it never read nor wrote.
const SettingsStore::Snapshots& absentDefaults()
{
    static const SettingsStore::Snapshots defaults = [] {
        xml::Document doc;
        xml::Element root = doc.createRoot("r");
        writeSettings(root, Settings{}, Settings{});
        return snapshotsOf(root);
    }();
    return defaults;
}

/// What an element counts as holding for a writer whose read and last write did not hold it:
/// what a file without it gives. A cube the file does not name is listed with the full refresh
/// and no date; a save-all element with its default; any other element is empty.
SettingsStore::Snapshot absentSnapshot(const std::string& key)
{
    constexpr std::string_view kCubo = "cubo\x1f";
    if (key.starts_with(kCubo) && key.find('\x1e') == std::string::npos)
        return {{{"nome", key.substr(kCubo.size())},
                 {"aggiornamento", refreshChoiceText(RefreshChoice::Full)},
                 {"data", std::string()}},
                {}};
    const SettingsStore::Snapshot* s = find(absentDefaults(), key);
    return s ? *s : SettingsStore::Snapshot{};
}

/// One element's fold: what the other writers changed in `d` since `fileBase` is taken into `m`,
/// attribute by attribute and for the content, where `m` still holds this writer's baseline
/// (`ownBases` at `key`); that baseline follows what is taken, nothing else. Whether any was.
/// A baseline that lacks the element stands for what a file without it gives, so an element
/// this writer filled with the defaults is no change of its own.
bool foldElement(xml::Element m, const xml::Element& d, const SettingsStore::Snapshot& ds,
                 const SettingsStore::Snapshot* fileBaseFound, SettingsStore::Snapshots& ownBases,
                 const std::string& key)
{
    const SettingsStore::Snapshot absent = absentSnapshot(key);
    const SettingsStore::Snapshot* fileBase = fileBaseFound ? fileBaseFound : &absent;
    const SettingsStore::Snapshot* ownBase = find(ownBases, key);
    if (!ownBase)
        ownBase = &absent;
    const SettingsStore::Snapshot ms = snapshotOf(m);
    auto own = [&]() -> SettingsStore::Snapshot& { return ownBases.try_emplace(key, absent).first->second; };
    bool took = false;
    std::vector<std::string> names;
    for (const SettingsStore::Snapshot* s : {&ds, &ms, ownBase, fileBase})
        if (s)
            for (const auto& a : s->attributes)
                if (std::find(names.begin(), names.end(), a.first) == names.end())
                    names.push_back(a.first);
    for (const std::string& name : names) {
        const auto dv = attributeOf(&ds, name);
        if (attributeOf(&ms, name) != attributeOf(ownBase, name) || dv == attributeOf(fileBase, name))
            continue; // changed here, or not by the others
        if (dv)
            m.setAttribute(name, *dv);
        else
            m.removeAttribute(name);
        setAttributeOf(own(), name, dv);
        took = true;
    }
    if (ms.content == ownBase->content && ds.content != fileBase->content) {
        m.copyContentFrom(d);
        own().content = ds.content;
        took = true;
    }
    return took;
}

/// The name a settings file that a save refused to read is kept under: the file's own, what
/// happened and when ("zentrikServer.xml.rifiutato-20260314-093005"), "-2" on for a second one in
/// the same second.
std::filesystem::path refusedName(const std::filesystem::path& file, int attempt)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    (void)::localtime_r(&now, &local);
    char stamp[32];
    (void)std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string name = file.filename().string() + ".rifiutato-" + stamp;
    if (attempt > 1)
        name += "-" + std::to_string(attempt);
    return file.parent_path() / name;
}

/// Before a save replaces a settings file it could not read: a regular file there is kept beside
/// it (a second name for it, so the replace leaves it whole) and `kept` says so; nothing at the
/// name, or something that is no file, has nothing to keep. False, with `error`, when the file
/// cannot be kept: the save must not write then.
bool keepUnreadable(const std::filesystem::path& file, const xml::ParseError& why, std::string& kept,
                    std::string* error, fs::FileOps& ops)
{
    if (why.code == xml::Document::kFileNotFound)
        return true;
    struct stat st {};
    int err = 0;
    if (ops.lstat(file.c_str(), &st) != 0) {
        // Only a file that is gone has nothing to keep: one that cannot be looked at may still be
        // the operator's work.
        if ((err = errno) == ENOENT)
            return true;
        if (error)
            *error = "il file " + file.string() +
                     " non è leggibile e non è stato possibile conservarlo: " + text::systemReason(err);
        return false;
    }
    if (!S_ISREG(st.st_mode))
        return true;
    for (int attempt = 1; attempt < 100; ++attempt) {
        const auto beside = refusedName(file, attempt);
        if (ops.link(file.c_str(), beside.c_str()) == 0) {
            std::string reason = why.reason;
            if (why.line > 0)
                reason = "linea " + std::to_string(why.line) + ": " + reason;
            kept = "Il file delle impostazioni " + file.string() + " non era leggibile (" + reason +
                   "): conservato come " + beside.string() + " prima di salvare";
            return true;
        }
        if ((err = errno) != EEXIST)
            break;
    }
    if (error)
        *error = "il file " + file.string() +
                 " non è leggibile e non è stato possibile conservarlo: " + text::systemReason(err);
    return false;
}

} // namespace

SettingsStore::SettingsStore(std::filesystem::path programFolder)
    : m_programFolder(std::move(programFolder))
    , m_file((m_programFolder / "zentrikServer.xml").string())
    , m_ops(&fs::systemFileOps())
{}

void SettingsStore::say(const std::string& text) const
{
    if (m_notices)
        m_notices(text);
}

bool SettingsStore::load()
{
    m_value.program.FileImpostazioni = m_file;
    m_value.program.TitoloApplicazione = "Zentrik Server";
    m_value.program.IndiceIcona = 1;
    xml::ParseError failure;
    std::string unread;
    m_doc = loadXmlFile(fs::resolveCaseInsensitive(m_file), unread, fs::ReadLimit::kSettings, &m_refused, &failure);
    m_refusal = m_refused ? failure.reason : std::string();
    if (m_doc) {
        (void)LeggiImpostazioni(m_doc->root());
    } else {
        rebase();
        m_value.problems.clear();
        if (!unread.empty())
            m_value.problems.push_back(unread);
    }
    return m_doc.has_value();
}

void SettingsStore::setDocument(std::optional<xml::Document> doc)
{
    m_doc = std::move(doc);
    m_fileBase.clear();
    m_ownBase.clear();
}

void SettingsStore::write(xml::Document& doc, const Settings& changes) const
{
    writeSettings(doc.root(), changes, m_value);
}

void SettingsStore::rebase()
{
    m_fileBase.clear();
    m_ownBase.clear();
    if (!m_doc || m_doc->root().isNull())
        return;
    m_fileBase = snapshotsOf(m_doc->root());
    xml::Document own = m_doc->clone();
    write(own, m_value);
    m_ownBase = snapshotsOf(own.root());
}

std::vector<std::string> SettingsStore::LeggiImpostazioni(const xml::Element& root)
{
    Settings s;
    s.program = m_value.program;
    s.options = m_value.options;
    readSettings(s, root, m_programFolder);
    m_value = std::move(s);
    // What a save would write now is what this store has not changed.
    if (m_doc && root == m_doc->root())
        rebase();
    return m_value.problems;
}

SettingValue SettingsStore::LeggiImpostazione(const std::string& path, std::string* error) const
{
    const Path p = splitPath(path);
    if (!m_doc)
        return std::string();
    const xml::Element e = m_doc->root().child(p.element);
    if (e.isNull())
        return std::string();
    std::string text;
    if (p.attribute) {
        auto a = e.attribute(*p.attribute);
        if (!a) {
            if (error)
                *error = "Attributo " + *p.attribute + " mancante nell'elemento " + p.element;
            return std::string();
        }
        text = *a;
    } else {
        text = e.text();
    }
    if (text == "vero")
        return true;
    if (text == "falso")
        return false;
    return text;
}

std::string SettingsStore::LeggiTesto(const std::string& path) const
{
    const SettingValue v = LeggiImpostazione(path);
    if (const bool* b = std::get_if<bool>(&v))
        return *b ? "vero" : "falso";
    return std::get<std::string>(v);
}

bool SettingsStore::ScriviImpostazione(const std::string& path, const std::string& value)
{
    if (!m_doc || m_doc->root().isNull())
        return false;
    const Path p = splitPath(path);
    xml::Element root = m_doc->root();
    xml::Element e = root.child(p.element);
    if (e.isNull())
        e = root.appendChild(p.element);
    if (p.attribute)
        e.setAttribute(*p.attribute, value);
    else
        e.setText(value);
    m_written.insert(text::upperAscii(p.element));
    return true;
}

std::vector<std::string> SettingsStore::fold(xml::Document& mine, const xml::Element& disk)
{
    std::vector<std::string> touched;
    xml::Element root = mine.root();
    std::map<std::string, xml::Element> ours;
    for (const auto& [key, e] : keyedElements(root))
        ours.emplace(key, e);
    const auto theirs = keyedElements(disk);

    for (std::size_t i = 0; i < theirs.size(); ++i) {
        const auto& [key, d] = theirs[i];
        const Snapshot ds = snapshotOf(d);
        const Snapshot* fileBase = find(m_fileBase, key);
        if (fileBase && *fileBase == ds)
            continue; // the other writers left it as it was
        const Snapshot* ownBase = find(m_ownBase, key);
        const auto it = ours.find(key);
        if (it == ours.end()) {
            if (ownBase)
                continue; // removed here: this store's change
            // Added by another writer: after the nearest element before it that is here too.
            xml::Element before = root.firstChild();
            for (std::size_t j = i; j-- > 0;)
                if (const auto prev = ours.find(theirs[j].first); prev != ours.end()) {
                    before = prev->second.nextSibling();
                    break;
                }
            ours.emplace(key, root.insertCopyBefore(d, before));
            m_ownBase[key] = ds;
            touched.push_back(d.name());
            continue;
        }
        const bool took = foldElement(it->second, d, ds, fileBase, m_ownBase, key);
        if (took)
            touched.push_back(d.name());
    }

    // Removed by another writer: gone here too unless changed here.
    std::set<std::string> present;
    for (const auto& [key, d] : theirs)
        present.insert(key);
    for (const auto& [key, base] : m_fileBase) {
        const auto it = ours.find(key);
        if (present.count(key) || it == ours.end())
            continue;
        const Snapshot* ownBase = find(m_ownBase, key);
        if (!ownBase || snapshotOf(it->second) != *ownBase)
            continue;
        touched.push_back(it->second.name());
        root.removeChild(it->second);
        m_ownBase.erase(key);
    }
    m_fileBase = snapshotsOf(disk);
    return touched;
}

void SettingsStore::refresh(Settings changes, const std::vector<std::string>& taken, std::set<std::string> rewritten)
{
    std::set<std::string> wanted;
    for (const std::string& n : taken) {
        const auto colon = n.find(':');
        wanted.insert(text::upperAscii(colon == std::string::npos ? n : n.substr(colon + 1)));
    }
    // A new OLAP server or database lists its cubes again: every cube's choice and date follows.
    auto withCubes = [](std::set<std::string>& names) {
        if (names.count("SERVEROLAP") || names.count("DATABASEOLAP"))
            names.insert({"SERVEROLAP", "DATABASEOLAP", "CUBO"});
    };
    withCubes(wanted);
    m_taken = wanted;
    if (!wanted.empty())
        ++m_generation;
    rewritten.insert(wanted.begin(), wanted.end());
    withCubes(rewritten);
    if (m_doc && !rewritten.empty())
        readSettingElements(changes, m_doc->root(), m_programFolder, rewritten);
    changes.problems = m_value.problems;
    changes.program.FileImpostazioni = m_file;
    m_value = std::move(changes);
    if (wanted.empty() || !m_doc)
        return;

    // A value another writer wrote in a form of its own ("07") is this store's now as the value
    // gives it back ("7"): not a change of this store's.
    xml::Document own = m_doc->clone();
    write(own, m_value);
    const Snapshots fresh = snapshotsOf(own.root());
    for (const auto& [key, e] : keyedElements(m_doc->root()))
        if (wanted.count(text::upperAscii(e.localName())))
            if (const Snapshot* f = find(fresh, key))
                m_ownBase[key] = *f;
}

bool SettingsStore::SalvaImpostazioni(const Settings& changes, std::string* error, std::vector<std::string>* notices)
{
    m_taken.clear();
    if (!m_doc || m_doc->root().isNull()) {
        if (error)
            *error = "Nessun documento di impostazioni caricato";
        return false;
    }
    std::set<std::string> rewritten = changedElements(changes, m_value);
    rewritten.merge(m_written);
    m_written.clear();
    write(*m_doc, changes);
    std::vector<std::string> taken;
    // What the save says of itself, once it is written and the value is the saved one: a box
    // shown before would tell of a save not yet made, and hold it for as long as it is up.
    std::vector<std::string> said;
    bool ok = false;
    {
        const SettingsLock lock(m_file);
        // The file as it stands now. One that cannot be read (a hand edit left ill-formed) is the
        // operator's work: it is kept beside before this save's document replaces it.
        xml::ParseError unread;
        const auto disk = xml::Document::loadFile(m_file, &unread, fs::ReadLimit::kSettings);
        if (disk && !disk->root().isNull())
            taken = fold(*m_doc, disk->root());
        std::string kept;
        ok = disk || keepUnreadable(m_file, unread, kept, error, *m_ops);
        ok = ok && xml::FormatXml(*m_doc, m_file, error, /*privateFile=*/true, *m_ops);
        if (ok) {
            m_fileBase = snapshotsOf(m_doc->root());
            m_ownBase = m_fileBase;
            // Another writer could interleave with a save without the lock: said once, until a
            // save has the lock again. A save that failed is said by its caller, not as saved.
            if (!lock.held() && !m_savedUnlocked)
                said.push_back(lock.refusal());
            m_savedUnlocked = !lock.held();
        }
        if (!kept.empty())
            said.push_back(kept);
    }
    refresh(changes, taken, std::move(rewritten));
    if (notices)
        *notices = std::move(said);
    else
        for (const std::string& notice : said)
            say(notice);
    return ok;
}

bool SettingsStore::Ricarica(const Settings& current)
{
    m_taken.clear();
    if (!m_doc || m_doc->root().isNull())
        return false;
    const auto disk = xml::Document::loadFile(m_file, nullptr, fs::ReadLimit::kSettings);
    if (!disk || disk->root().isNull() || snapshotsOf(disk->root()) == m_fileBase)
        return false;
    xml::Document mine = m_doc->clone();
    write(mine, current);
    const std::vector<std::string> taken = fold(mine, disk->root());
    if (taken.empty())
        return false;
    m_doc = std::move(mine);
    refresh(current, taken, changedElements(current, m_value));
    return true;
}

} // namespace zs::program
