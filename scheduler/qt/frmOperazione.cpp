/*
 * A frameless modal dialog that edits one scheduled operation, held in a form object built from
 * the scheduler state. Aggiungi or Modifica first prepares the form; showForm then copies the form
 * into the widgets and runs the dialog's event loop. While the dialog is open, each text field is
 * handed to the form on editingFinished, normalised there and written back, and the calendar popup
 * sets the date. Confirming copies every widget back into the form and closes the dialog only when
 * the form accepts; otherwise the refusal is shown and the dialog stays open.
 */
#include "frmOperazione.h"

#include "Widgets.h"

#include "scheduler/Operazione.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace zs::cadenzo {

namespace {

// These are the colours of the dark outer line and the inner shadow lines that paintEvent draws
// around the frameless dialog.
const QColor kFrameDark(0x40, 0x40, 0x40);
const QColor kFrameShadow(0x80, 0x80, 0x80);

// Converts a std::string, taken as UTF-8, into a QString for the widgets.
QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

/// The width the date field needs for its longest date ("mercoledì 30 settembre 2026") in
/// `field`'s font, frame and margins included: a date reads from its first letter.
int longDateWidth(const QLineEdit& field)
{
    // Day names and month names are measured separately and their widest values added, so the
    // width covers the worst pair even if no real date combines them. " 00  0000" stands for the
    // day number, the year and the spaces between them.
    const QFontMetrics fm(field.font());
    const QLocale it = italianLocale();
    int day = 0, month = 0;
    for (int d = 1; d <= 7; ++d)
        day = std::max(day, fm.horizontalAdvance(it.dayName(d)));
    for (int m = 1; m <= 12; ++m)
        month = std::max(month, fm.horizontalAdvance(it.monthName(m)));
    const QMargins margins = field.textMargins();
    // The line edit's own frame and inner margin: 2 px each side, as the style draws them.
    return day + month + fm.horizontalAdvance(QStringLiteral(" 00  0000")) + margins.left() + margins.right() + 12;
}

QToolButton* imageButton(QWidget* parent, const char* name, Icon icon)
{
    // The button is owned by `parent` through Qt's parent-child tree; with auto-raise, its frame
    // shows only under the mouse.
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoRaise(true);
    b->setIcon(iconFor(icon));
    return b;
}

} // namespace

frmOperazione::frmOperazione(SchedulerState& state, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_form(state)
{
    setObjectName(QStringLiteral("frmOperazione"));
    setModal(true);
    // The calendar's month and day names, and every date the dialog's widgets format, are
    // Italian whichever host shows the dialog.
    setLocale(italianLocale());

    m_title = new QLabel(QStringLiteral("Pianifica operazione"), this);
    m_title->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);

    m_azione = new QComboBox(this);
    m_azione->setObjectName(QStringLiteral("cmbAzione"));
    m_data = new QLineEdit(this);
    m_data->setObjectName(QStringLiteral("txtData"));
    // This is set before any date is shown, so the layout reserves room for the longest date from
    // the start.
    m_data->setMinimumWidth(longDateWidth(*m_data));
    m_imgCalendario = imageButton(this, "imgCalendario", Icon::Calendario);
    m_calendar = new QCalendarWidget(this);
    m_calendar->setObjectName(QStringLiteral("Calendar"));
    m_calendar->setLocale(italianLocale());
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    // As a popup, the calendar is its own top-level window, which Qt closes on a click outside it;
    // it stays hidden until calendarioClicked places and shows it.
    m_calendar->setWindowFlags(Qt::Popup);
    m_calendar->hide();
    m_ora = new QLineEdit(this);
    m_ora->setObjectName(QStringLiteral("txtOra"));
    m_minuti = new QLineEdit(this);
    m_minuti->setObjectName(QStringLiteral("txtMinuti"));
    // Hour and minute each take at most two characters, in fixed 32-pixel fields.
    for (QLineEdit* e : {m_ora, m_minuti}) {
        e->setMaxLength(2);
        e->setAlignment(Qt::AlignCenter);
        e->setFixedWidth(32);
    }
    m_periodicita = new QComboBox(this);
    m_periodicita->setObjectName(QStringLiteral("cmbPeriodicità"));
    for (const std::string& p : periodicityChoices())
        m_periodicita->addItem(q(p));
    m_escludi = new QComboBox(this);
    m_escludi->setObjectName(QStringLiteral("cmbEscludi"));
    for (const std::string& e : exclusionChoices())
        m_escludi->addItem(q(e));
    m_abilitato = new QCheckBox(QStringLiteral("Abilitato"), this);
    m_abilitato->setObjectName(QStringLiteral("chkAbilitato"));
    m_abilitato->setChecked(true); // first use: a new operation is meant to run
    // Keeps the form in step with the checkbox ticked just above.
    m_form.abilitato = true;
    m_conferma = imageButton(this, "imgConferma", Icon::Conferma);
    m_annulla = imageButton(this, "imgAnnulla", Icon::Annulla);

    // Column 0 holds the labels, column 1 the fields and column 2 the calendar button. The combo
    // boxes in rows 1, 4 and 5 span columns 1 and 2, while the title and the button row span all
    // three.
    auto* grid = new QGridLayout(this);
    grid->addWidget(m_title, 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Operazione"), this), 1, 0);
    grid->addWidget(m_azione, 1, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Data Inizio"), this), 2, 0);
    grid->addWidget(m_data, 2, 1);
    grid->addWidget(m_imgCalendario, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Ora"), this), 3, 0);
    auto* time = new QHBoxLayout;
    time->addWidget(m_ora);
    time->addWidget(new QLabel(QStringLiteral(":"), this));
    time->addWidget(m_minuti);
    time->addStretch();
    grid->addLayout(time, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Periodicità"), this), 4, 0);
    grid->addWidget(m_periodicita, 4, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Escludi"), this), 5, 0);
    grid->addWidget(m_escludi, 5, 1, 1, 2);
    grid->addWidget(m_abilitato, 6, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_conferma);
    buttons->addWidget(m_annulla);
    grid->addLayout(buttons, 7, 0, 1, 3);
    grid->setSizeConstraint(QLayout::SetFixedSize); // a fixed-size window

    // Each field's handler follows the same order: store the raw text in the form, let the form
    // normalise it, then show the form's text back, so field and form agree after every edit.
    connect(m_data, &QLineEdit::editingFinished, this, [this] {
        m_form.dateText = m_data->text().toStdString();
        m_form.applyDateText(); // a text that is no date stays as typed; confirming says so
        m_data->setText(q(m_form.dateText));
    });
    connect(m_ora, &QLineEdit::editingFinished, this, [this] {
        m_form.hourText = m_ora->text().toStdString();
        m_form.applyHourText();
        m_ora->setText(q(m_form.hourText));
    });
    connect(m_minuti, &QLineEdit::editingFinished, this, [this] {
        m_form.minuteText = m_minuti->text().toStdString();
        m_form.applyMinuteText();
        m_minuti->setText(q(m_form.minuteText));
    });
    connect(m_imgCalendario, &QToolButton::clicked, this, &frmOperazione::calendarioClicked);
    // A day picked on the calendar becomes the chosen date with a zero time. The form then
    // produces the matching date text, which replaces the field, and the popup closes.
    connect(m_calendar, &QCalendarWidget::clicked, this, [this](QDate d) {
        m_form.setChosenDate({d.year(), d.month(), d.day(), 0, 0, 0});
        m_data->setText(q(m_form.dateText));
        m_calendar->hide();
    });
    connect(m_conferma, &QToolButton::clicked, this, &frmOperazione::conferma);
    connect(m_annulla, &QToolButton::clicked, this, &QDialog::reject);
}

void frmOperazione::paintEvent(QPaintEvent* e)
{
    // The base dialog paints first, so the frame drawn here lies on top of the background.
    QDialog::paintEvent(e);
    // A raised dialog edge: a dark outer line, then a light one and the face's shadow inside.
    QPainter p(this);
    const QRect r = rect();
    p.setPen(kFrameDark);
    // With a one-pixel pen, drawRect covers one pixel past right() and bottom(); shrinking the
    // rectangle by one keeps the outline on the window's last column and row.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(Qt::white);
    // The white lines run along the top and left just inside the dark outline and stop short of
    // the far corners, where the shadow lines along the bottom and right take over.
    p.drawLine(r.left() + 1, r.top() + 1, r.right() - 2, r.top() + 1);
    p.drawLine(r.left() + 1, r.top() + 1, r.left() + 1, r.bottom() - 2);
    p.setPen(kFrameShadow);
    p.drawLine(r.left() + 1, r.bottom() - 1, r.right() - 1, r.bottom() - 1);
    p.drawLine(r.right() - 1, r.top() + 1, r.right() - 1, r.bottom() - 1);
}

void frmOperazione::calendarioClicked()
{
    const time::DateTime& d = m_form.chosenDate();
    // The popup is a top-level window, so its position is given in global coordinates: the point
    // just below the date field's bottom-left corner.
    m_calendar->move(m_data->mapToGlobal(QPoint(0, m_data->height())));
    // The calendar opens on the form's chosen date, not on whatever the field text holds.
    m_calendar->setSelectedDate(QDate(d.year, d.month, d.day));
    m_calendar->show();
    m_calendar->setFocus();
    m_calendar->raise();
}

void frmOperazione::showForm()
{
    // The action list is rebuilt from the form on every show, and its selection comes from
    // azioneIndex.
    m_azione->clear();
    for (const std::string& a : m_form.azioni)
        m_azione->addItem(q(a));
    m_azione->setCurrentIndex(m_form.azioneIndex);
    m_data->setText(q(m_form.dateText));
    m_ora->setText(q(m_form.hourText));
    m_minuti->setText(q(m_form.minuteText));
    // The form's lists hold every value the operation has, known to the lists or not.
    auto fill = [](QComboBox* box, const std::vector<std::string>& entries, const std::string& selected) {
        box->clear();
        for (const std::string& entry : entries)
            box->addItem(q(entry));
        // findText gives -1 for a text not in the list; std::max turns that into 0, so the first
        // entry is shown instead of no selection.
        box->setCurrentIndex(std::max(0, box->findText(q(selected))));
    };
    fill(m_periodicita, m_form.periodicitaChoices, m_form.periodicita);
    fill(m_escludi, m_form.escludiChoices, m_form.escludi);
    m_abilitato->setChecked(m_form.abilitato);
    // exec() runs the modal event loop and returns only once the dialog is accepted or rejected.
    exec();
}

void frmOperazione::Aggiungi(const time::Clock& clock)
{
    // The checkbox's current state goes into the form before the form prepares the new operation.
    m_form.abilitato = m_abilitato->isChecked();
    m_form.Aggiungi(clock);
    showForm();
}

void frmOperazione::Modifica(int j)
{
    // When the form does not take index j, the dialog is not shown at all.
    if (!m_form.Modifica(j))
        return;
    showForm();
}

void frmOperazione::readFields()
{
    // Copies every widget into the form, so that Conferma judges what the dialog shows at this
    // moment, whether or not each field's editingFinished has run.
    m_form.azioneIndex = m_azione->currentIndex();
    m_form.dateText = m_data->text().toStdString();
    m_form.hourText = m_ora->text().toStdString();
    m_form.minuteText = m_minuti->text().toStdString();
    m_form.periodicita = m_periodicita->currentText().toStdString();
    m_form.escludi = m_escludi->currentText().toStdString();
    m_form.abilitato = m_abilitato->isChecked();
}

void frmOperazione::conferma()
{
    readFields();
    std::string refusal;
    if (!m_form.Conferma(&refusal)) {
        // The dialog stays open on what the operator typed, so it can be put right or cancelled.
        m_ora->setText(q(m_form.hourText));
        m_minuti->setText(q(m_form.minuteText));
        Prompt::inform(this, QStringLiteral("Pianifica operazione"), q(refusal));
        return;
    }
    // accept() ends the exec() call that showForm started.
    accept();
}

void frmOperazione::applyAppearance(const AppearanceProps& props)
{
    // Only the window background colour is set on the dialog's own palette; the rest of the
    // appearance is applied to every child widget.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, oleColor(props.backColor));
    setPalette(pal);
    // The namespace qualifier is needed because an unqualified call would find this member
    // function instead of the free function that styles the children.
    zs::cadenzo::applyAppearance(props, findChildren<QWidget*>(), false);
}

} // namespace zs::cadenzo
