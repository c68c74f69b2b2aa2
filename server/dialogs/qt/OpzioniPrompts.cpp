#include "dialogs/qt/OpzioniPrompts.h"

#include "dialogs/qt/LoginWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMessageBox>
#include <QStringList>
#include <QTreeView>

#include <algorithm>

namespace zs::dialogs {

QtPrompts::QtPrompts(QWidget* parent, program::MessageService* messages)
    : m_parent(parent)
    , m_messages(messages)
{}
QtPrompts::~QtPrompts()
{
    delete m_login.data();
}

std::deque<bool>& QtPrompts::nextYesNo()
{
    static std::deque<bool> q;
    return q;
}
std::deque<std::optional<std::string>>& QtPrompts::nextFile()
{
    static std::deque<std::optional<std::string>> q;
    return q;
}
std::deque<std::string>& QtPrompts::nextPassword()
{
    static std::deque<std::string> q;
    return q;
}

bool QtPrompts::askYesNo(const std::string& text, const std::string& title, QuestionIcon icon)
{
    if (!nextYesNo().empty()) {
        const bool a = nextYesNo().front();
        nextYesNo().pop_front();
        return a;
    }
    // The box belongs to the window that asks (the wizard over the main window), so it stays
    // in front of it.
    QWidget* owner = QApplication::activeModalWidget();
    QMessageBox box(icon == QuestionIcon::information ? QMessageBox::Information : QMessageBox::Question,
                    QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                    owner ? owner : m_parent);
    box.setObjectName("messageBox");
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

namespace {

/// Qt's own file chooser (where the desktop offers none) opens with its detail columns at a
/// fixed width that cuts their heads and their texts (the type, the date): each column other
/// than the name gets room for its head and, once the folder is read, for what it shows.
void fitColumns(QFileDialog& dialog)
{
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* files = dialog.findChild<QFileSystemModel*>();
    if (!view || !files)
        return;
    auto fit = [&dialog, view] {
        QHeaderView* header = view->header();
        const QAbstractItemView* items = view; // the measure of a column's texts is public there
        int others = 0;
        for (int i = 1; i < header->count(); ++i) {
            header->resizeSection(
                i, std::max({header->sectionSize(i), header->sectionSizeHint(i), items->sizeHintForColumn(i) + 8}));
            others += header->isSectionHidden(i) ? 0 : header->sectionSize(i);
        }
        // The name keeps room of its own beside them; the dialog grows where it must.
        const int name =
            std::max(items->sizeHintForColumn(0), view->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 24);
        const int missing = name + others - view->viewport()->width();
        if (missing > 0)
            dialog.resize(dialog.width() + missing, dialog.height());
        header->resizeSection(0, std::max(name, view->viewport()->width() - others));
    };
    dialog.resize(std::max(dialog.width(), 720), std::max(dialog.height(), 440));
    fit();
    QObject::connect(files, &QFileSystemModel::directoryLoaded, view, fit, Qt::QueuedConnection);
}

} // namespace

std::optional<std::string> QtPrompts::openFile(const FileDialogRequest& r)
{
    if (!nextFile().empty()) {
        auto a = nextFile().front();
        nextFile().pop_front();
        return a;
    }
    // "XML files (*.xml)|*.xml|All files (*.*)|*.*" -> "XML files (*.xml);;All files (*.*)"
    const QStringList parts = QString::fromStdString(r.filter).split('|');
    QStringList filters;
    for (int i = 0; i < parts.size(); i += 2)
        filters << parts[i];
    const QString start =
        QString::fromStdString(r.folder) + (r.fileName.empty() ? "" : "/" + QString::fromStdString(r.fileName));
    QFileDialog dialog(m_parent, QString::fromStdString(r.title), start, filters.join(";;"));
    dialog.setObjectName(QStringLiteral("CmnDlgOpenDB"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly);
    dialog.setViewMode(QFileDialog::Detail);
    fitColumns(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst().toStdString();
}

std::string QtPrompts::askPassword(const std::string& caption)
{
    if (!nextPassword().empty()) {
        auto a = nextPassword().front();
        nextPassword().pop_front();
        return a;
    }
    if (!m_login)
        m_login = new frmLogin(m_parent, m_messages);
    return m_login->ShowMe(caption);
}

} // namespace zs::dialogs
