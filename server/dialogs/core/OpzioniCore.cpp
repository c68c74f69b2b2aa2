/*
 * The options page's logic without its window: reading the settings at start, filling the module
 * tree from the loading XML, keeping the selection boxes in step with edits to the tree, choosing
 * the creation and loading XML files, and building the local database. OpzioniCore keeps the
 * services it was given and talks to its page through OpzioniView. Most methods read m_s.settings,
 * and BusAndTask uses the bus, so setSettings must have run before them. m_shownCreation and
 * m_shownLoading hold the file names the page last showed, so a reload of the settings redraws
 * only the fields that changed.
 */
#include "dialogs/core/OpzioniCore.h"

#include "program/RunLock.h"

#include "dialogs/core/DialogPrompts.h"
#include "dialogs/core/OpzioniLayout.h"
#include "dialogs/core/SettingsWindows.h"

#include "engine/EngineStrings.h"
#include "fs/Paths.h"
#include "fs/ReadFile.h"
#include "program/LoadingDocument.h"
#include "program/MessageService.h"
#include "program/ProgramLog.h"
#include "program/ProgramSettings.h"
#include "program/SettingsStore.h"
#include "program/ShellServices.h"
#include "program/XmlLoader.h"
#include "xml/XmlDocument.h"

#include <filesystem>

namespace zs::dialogs {

namespace {
const char* const kXmlFilter = "XML files (*.xml)|*.xml|All files (*.*)|*.*";
}

// Builds nothing: the returned function writes its notice to `output` when one is given and
// answers false, so buildDatabase ends with the "con errori" message.
CreaDatabaseFn creationNotAvailable(std::function<void(const std::string&)> output)
{
    return [output = std::move(output)](const std::string&) {
        if (output)
            output("Creazione database non disponibile in questa versione del programma.\r\n");
        return false;
    };
}

OpzioniCore::OpzioniCore(OpzioniServices services, OpzioniView& view)
    : m_s(std::move(services))
    , m_view(view)
{
    // Settings given with the services are taken at once, which also builds the bus; otherwise a
    // later setSettings call does it.
    if (m_s.settings)
        setSettings(*m_s.settings);
}

void OpzioniCore::setSettings(SettingsWindows& settings)
{
    m_s.settings = &settings;
    // emplace replaces any earlier bus, so a second call binds the bus to the new store.
    m_bus.emplace(m_s.registry, settings.store(), m_s.log);
}

std::string OpzioniCore::resolve(const std::string& text) const
{
    // An empty name is returned as it is, without being resolved against the program folder.
    if (text.empty())
        return text;
    return fs::resolveUserPath(text, m_s.settings->store().programFolder()).string();
}

void OpzioniCore::fillTree()
{
    // A null root, when no loading document is held, empties the tree, so a refill never leaves
    // the nodes of an earlier file.
    const xml::Element root = m_s.loading.DocModuli().root();
    if (!root.isNull())
        engine::CaricaAlberoXML(m_tree, root);
    else
        m_tree.clear();
}

void OpzioniCore::byHand()
{
    showByHand(m_boxes);
    m_view.setSelectionBoxes(m_boxes);
}

OpzioniCore::InitOutcome OpzioniCore::InitializeSettings()
{
    // Set before the load, so the title and icon hold even when the settings fail to load.
    m_s.values.TitoloApplicazione = "Zentrik Server";
    m_s.values.IndiceIcona = 1;
    if (!m_s.settings->store().load()) {
        // A file there that does not load: its message. A settings name taken by something that
        // cannot be read (a FIFO, a folder, a device) has had it; the wizard would replace it.
        for (const std::string& problem : m_s.settings->store().value().problems)
            m_s.messages.show(problem, program::MessageIcon::Critical, program::kXmlErrorTitle);
        // The wizard is shown only when the store did not refuse the settings name. endProgram is
        // called either way, and the caller gets NoSettings.
        if (m_s.wizard && !m_s.settings->store().refused())
            m_s.wizard->showModal();
        if (m_s.endProgram)
            m_s.endProgram();
        return InitOutcome::NoSettings;
    }
    if (!m_s.settings->store().hasDocument())
        return InitOutcome::NoRoot;
    // A value that did not convert keeps its default; the operator reads why in the run log.
    for (const std::string& problem : m_s.settings->read())
        if (m_s.log)
            m_s.log->OutputResponse(problem, true, 0);
    // The loading file is resolved only after read(), since FileCaricamento comes from the
    // settings.
    m_s.loading.CreaDocumentoXML(resolve(m_s.values.FileCaricamento));
    fillTree();
    m_view.treeRefilled();
    m_shownCreation = m_s.values.FileCreazione;
    m_shownLoading = m_s.values.FileCaricamento;
    showCreationXml(m_shownCreation);
    m_view.setLoadingXml(m_shownLoading);
    m_view.clearBuildResponse();
    // The boxes start again from nothing, with only the by-hand box ticked.
    m_boxes = SelectionBoxes{};
    m_boxes.selectHandly = true;
    m_view.setSelectionBoxes(m_boxes);
    return InitOutcome::Loaded;
}

void OpzioniCore::RicaricaModuli(bool mantieniSelezione)
{
    std::map<std::string, int> ticks;
    // The ticks of the old tree are taken before the refill and put back on the nodes of the new
    // one.
    if (mantieniSelezione)
        ticks = RememberTicks(m_tree);
    m_s.loading.CreaDocumentoXML(resolve(m_s.values.FileCaricamento));
    fillTree();
    if (mantieniSelezione)
        RestoreTicks(m_tree, ticks);
    m_view.treeRefilled();
    // The settings are saved only when they have a document. A failed save is reported, but the
    // tree stays refilled.
    if (m_s.settings->store().hasDocument()) {
        std::string error;
        if (!m_s.settings->save(&error))
            m_s.messages.show("Impossibile salvare le impostazioni: " + error, program::MessageIcon::Exclamation,
                              "Attenzione.");
        // The save may have taken another writer's files: the next press uses those.
        showSettingsFiles();
    }
}

void OpzioniCore::cameToFront()
{
    if (!m_s.settings->store().hasDocument())
        return;
    (void)m_s.settings->reload();
    showSettingsFiles();
}

void OpzioniCore::showSettingsFiles()
{
    // For example, a reload that turned FileCreazione from a.xml into b.xml and left
    // FileCaricamento alone redraws only the creation field.
    if (m_s.values.FileCreazione != m_shownCreation) {
        m_shownCreation = m_s.values.FileCreazione;
        showCreationXml(m_shownCreation);
    }
    if (m_s.values.FileCaricamento != m_shownLoading) {
        m_shownLoading = m_s.values.FileCaricamento;
        m_view.setLoadingXml(m_shownLoading);
    }
}

void OpzioniCore::nodeClick(const NodeRef& node)
{
    // The view is told on every click, but the boxes switch to the by-hand state only when
    // NodeClick reports a change.
    const bool changed = NodeClick(m_tree, node);
    m_view.treeChanged();
    if (changed)
        byHand();
}

void OpzioniCore::selectAllClicked(bool checked)
{
    m_boxes.selectAll = checked;
    const TreeAction a = onSelectAllClicked(m_boxes);
    // The tree is touched only when the handler answers SelectAll. The boxes are shown either way,
    // since the handler may have changed them.
    if (a == TreeAction::SelectAll) {
        SelezionaTutti(m_tree);
        m_view.treeChanged();
    }
    m_view.setSelectionBoxes(m_boxes);
}

void OpzioniCore::unselectAllClicked(bool checked)
{
    m_boxes.unselectAll = checked;
    const TreeAction a = onUnselectAllClicked(m_boxes);
    if (a == TreeAction::UnselectAll) {
        DeselezionaTutti(m_tree);
        // Kept ticked after the tree is cleared, whatever the handler left in it.
        m_boxes.unselectAll = true;
        m_view.treeChanged();
    }
    m_view.setSelectionBoxes(m_boxes);
}

void OpzioniCore::selectHandlyClicked(bool checked)
{
    m_boxes.selectHandly = checked;
    onSelectHandlyClicked(m_boxes);
    m_view.setSelectionBoxes(m_boxes);
}

void OpzioniCore::rangeCommand(std::size_t target, RangeCommand command)
{
    ApplyRange(m_tree, target, command);
    m_view.treeChanged();
    // A range command always counts as a selection by hand.
    byHand();
}

xml::Element OpzioniCore::stepElement(std::size_t target)
{
    // A target past the last step gives a null element. Otherwise the step is looked up by its
    // text in the loading document.
    if (target >= m_tree.steps().size())
        return {};
    return FindStepElement(m_s.loading.DocModuli().root(), m_tree.steps()[target].text);
}

void OpzioniCore::chooseLoadingXml()
{
    const auto chosen =
        m_s.prompts.openFile({"Selezione file XML", kXmlFilter, m_s.settings->store().programFolder().string(), ""});
    if (!chosen)
        return; // cancelled: nothing changes
    // The field shows the path as it was picked, while the settings keep the form settingsFileName
    // gives it against the program folder.
    m_view.setLoadingXml(*chosen);
    m_s.values.FileCaricamento = settingsFileName(*chosen, m_s.settings->store().programFolder().string());
    m_shownLoading = m_s.values.FileCaricamento;
    const std::string file = resolve(m_s.values.FileCaricamento);
    xml::ParseError failure;
    failure.code = xml::Document::kFileNotFound; // the loader is silent about a missing file
    failure.reason = "file non trovato";
    auto doc = program::CaricaXML(file, m_s.messages, fs::ReadLimit::kDocument, nullptr, &failure);
    if (!doc) {
        // After the loader's own box (for a file that does not parse), the command's: the tree
        // keeps the old file's nodes, and a run refuses to start until a good file is chosen.
        m_s.loading.DocModuli() = xml::Document();
        m_s.messages.show(std::to_string(failure.code) + ": File XML di caricamento non caricato: " + file + " (" +
                              failure.reason +
                              "). Le fasi mostrate sono quelle del file precedente; l'estrazione non parte finché "
                              "non si sceglie un file valido.",
                          program::MessageIcon::Exclamation, "Error");
        return;
    }
    // A document that loaded replaces the old one, and the tree is rebuilt from it.
    m_s.loading.DocModuli() = std::move(*doc);
    fillTree();
    m_view.treeRefilled();
}

void OpzioniCore::chooseCreationXml()
{
    const auto chosen =
        m_s.prompts.openFile({"Selezione file XML", kXmlFilter, m_s.settings->store().programFolder().string(), ""});
    if (!chosen)
        return;
    // The creation file is only named here. buildDatabase checks it through missingCreationXml
    // before it builds.
    showCreationXml(*chosen);
    m_s.values.FileCreazione = settingsFileName(*chosen, m_s.settings->store().programFolder().string());
    m_shownCreation = m_s.values.FileCreazione;
}

void OpzioniCore::showCreationXml(const std::string& text)
{
    // m_creationShown is the field's text as last set, so takeTypedCreationXml can tell when the
    // operator has typed a different name.
    m_creationShown = text;
    m_view.setCreationXml(text);
}

void OpzioniCore::takeTypedCreationXml()
{
    const std::optional<std::string> typed = m_view.creationXmlText();
    // No text from the view, or the same text as shown, leaves the setting alone. A new name is
    // trimmed before it is stored.
    if (!typed || *typed == m_creationShown)
        return;
    m_creationShown = *typed;
    m_s.values.FileCreazione = settingsFileName(engine::trim(*typed), m_s.settings->store().programFolder().string());
    m_shownCreation = m_s.values.FileCreazione;
}

std::string OpzioniCore::missingCreationXml() const
{
    // Empty after trimming: the instructions. Otherwise the resolved path must exist; a filesystem
    // error counts as not found, and an empty answer means the file is there.
    if (engine::trim(m_s.values.FileCreazione).empty())
        return "Nessun file di creazione database indicato (elemento CREATIONFILE delle impostazioni): sceglierlo "
               "con il pulsante accanto a \"File creazione database:\" o scriverne il nome nel campo, poi premere "
               "di nuovo \"Crea DB\".";
    const std::string file = resolve(m_s.values.FileCreazione);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return "File di creazione database non trovato: " + file;
    return {};
}

void OpzioniCore::buildDatabase()
{
    // A name typed into the field, without the button, is taken first so the check and the build
    // use it.
    takeTypedCreationXml();
    // Nothing to build from: said at once, in the page and in a box, with nothing to confirm.
    if (const std::string missing = missingCreationXml(); !missing.empty()) {
        m_view.clearBuildResponse();
        m_view.appendBuildResponse(missing + "\r\n");
        m_s.messages.show(missing, program::MessageIcon::Exclamation, m_s.values.TitoloApplicazione);
        return;
    }
    if (!m_s.prompts.askYesNo("Sicuro di voler procedere con questa operazione?", "Conferma"))
        return;
    bool ok = false;
    {
        // The build changes the target database: the folder is its own for its length, as a
        // run's. On a folder that a run (the program's or zs-extract's) holds it says so and
        // builds nothing.
        const program::RunLock folderLock(m_s.settings->store().programFolder());
        // A refused lock returns before setBusy(true), so the page is never left busy.
        if (!folderLock.acquired()) {
            const std::string refusal = folderLock.refusal("Creazione database");
            m_view.clearBuildResponse();
            m_view.appendBuildResponse(refusal + "\r\n");
            m_s.messages.show(refusal, program::MessageIcon::Exclamation, m_s.values.TitoloApplicazione);
            return;
        }
        m_view.setBusy(true);
        m_view.clearBuildResponse();
        // Without a creation function the build counts as failed.
        ok = m_s.creaDatabase ? m_s.creaDatabase(resolve(m_s.values.FileCreazione)) : false;
    }
    if (ok)
        m_s.messages.show("Creazione database locale terminata senza errori.", program::MessageIcon::Information,
                          m_s.values.TitoloApplicazione);
    else
        m_s.messages.show("Creazione database locale terminata con errori:\r\ncontrollare i risultati.",
                          program::MessageIcon::Exclamation, m_s.values.TitoloApplicazione);
    // The page stays busy until the operator has closed the result box.
    m_view.setBusy(false);
}

void OpzioniCore::BusAndTask(const std::string& task, const std::string& params, bool& ok)
{
    // Needs setSettings to have run, since that is where the bus is built.
    m_bus->BusAndTask(task, params, ok);
}

} // namespace zs::dialogs
