/*
 * Shows the archived configuration copies in a single-selection table and lets the operator pick
 * one to bring back. The constructor builds the intro, the table, the folder label and the
 * Apri/Annulla buttons. fillTable then writes one row per entry in the order given, greys out and
 * spans every row whose entry is not usable, and preselects the first usable row. selectionChanged
 * enables Apri only while chosenEntry returns a value, and the caller reads chosenEntry after exec
 * returns Accepted, so m_entries must stay row-aligned with the table.
 */
#include "archivedialog.h"

#include "operatormessages.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Column indexes into the table; ColumnCount stays last so that it equals the number of columns
// and serves as loop bound and span end.
enum Column { Taken, Source, Alarm, First, Last, Tones, ColumnCount };

// Foreground for a value outside its field's range.
const QColor OutOfRangeColour(255, 0, 0);
// Foreground for every cell of a row whose entry is not usable.
const QColor DamagedColour(128, 128, 128);

// Makes an item that is enabled and selectable but never editable, combining the caller's
// horizontal alignment with vertical centring; the table owns it once setItem receives it.
QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignLeft)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setTextAlignment(alignment | Qt::AlignVCenter);
    return item;
}

// Marked in words as well as in red, so that the mark survives any colour scheme.
QTableWidgetItem *valueCell(ParameterField field, int value, const QString &unit = QString())
{
    // In range gives just number and unit, e.g. 30 with " s" reads "30 s"; with an upper limit of
    // 60, the value 75 reads "75 s (fuori 1-60)".
    if (parameterValueInRange(field, value))
        return cell(QString::number(value) + unit, Qt::AlignRight);
    auto *item = cell(
        QStringLiteral("%1%2 (fuori 1-%3)").arg(value).arg(unit).arg(parameterUpperLimit(field)),
        Qt::AlignRight);
    item->setForeground(OutOfRangeColour);
    item->setToolTip(QStringLiteral("Fuori dall'intervallo 1-%1: Programmazione non lo scrive "
                                    "finché non viene corretto.")
                         .arg(parameterUpperLimit(field)));
    return item;
}

} // namespace

// The entries are copied into m_entries so that row indexes keep matching them for the dialog's
// lifetime; folder is only displayed.
ArchiveDialog::ArchiveDialog(const QList<ArchiveEntry> &entries, const QString &folder,
                             QWidget *parent)
    : QDialog(parent)
    , m_entries(entries)
{
    setObjectName(QStringLiteral("frmArchivio"));
    setWindowTitle(QStringLiteral("Configurazioni precedenti"));

    // An empty list still shows the table with no rows, and Apri stays disabled.
    auto *intro = new QLabel(
        entries.isEmpty()
            ? QStringLiteral("Nessuna configurazione precedente: ogni lettura dell'apparato ne "
                             "conserva una copia.")
            : QStringLiteral("Ogni lettura dell'apparato ne conserva una copia. Scegliere una "
                             "configurazione e premere Apri: i valori vanno nei campi e "
                             "Programmazione li scrive nell'apparato."),
        this);
    intro->setObjectName(QStringLiteral("lblArchivio"));
    intro->setWordWrap(true);

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("lstConfigurazioni"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Data e ora"), QStringLiteral("Porta"), QStringLiteral("Tempo Allarme"),
         QStringLiteral("Primo codice strip"), QStringLiteral("Ultimo codice strip"),
         QStringLiteral("Toni")});
    // Whole rows, one at a time, never edited: chosenEntry maps the current row straight to an
    // index in m_entries.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->setAccessibleName(QStringLiteral("Configurazioni precedenti"));
    // Filled before m_open exists and before the selection signal is connected, so the
    // preselection made here does not reach selectionChanged until the explicit call below.
    fillTable();

    auto *where =
        new QLabel(QStringLiteral("Cartella: %1").arg(QDir::toNativeSeparators(folder)), this);
    where->setObjectName(QStringLiteral("lblCartella"));
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *buttons = new QDialogButtonBox(this);
    m_open = buttons->addButton(QStringLiteral("Apri"), QDialogButtonBox::AcceptRole);
    m_open->setObjectName(QStringLiteral("cmdApri"));
    // Disabled until selectionChanged finds a usable row.
    m_open->setEnabled(false);
    QPushButton *cancel =
        buttons->addButton(QStringLiteral("Annulla"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cmdAnnulla"));
    // Both button roles go through accept and reject, so exec reports Accepted only for Apri or a
    // double click.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(m_table, 1);
    layout->addWidget(where);
    layout->addWidget(buttons);

    connect(m_table, &QTableWidget::itemSelectionChanged, this, &ArchiveDialog::selectionChanged);
    // A double click accepts only when chosenEntry yields a usable entry; greyed rows never do.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this] {
        if (chosenEntry())
            accept();
    });
    // Sets Apri from the preselection fillTable made before this connection existed.
    selectionChanged();
    resize(760, 420);
}

void ArchiveDialog::fillTable()
{
    m_table->setRowCount(int(m_entries.size()));
    for (int row = 0; row < m_entries.size(); ++row) {
        const ArchiveEntry &entry = m_entries.at(row);
        m_table->setItem(row, Taken,
                         cell(entry.takenAt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))));
        m_table->setItem(row, Source,
                         cell(entry.source.isEmpty() ? QStringLiteral("non nota") : entry.source));
        if (!entry.usable()) {
            // Seen, so that the operator knows the copy exists, but never chosen.
            for (int column = 0; column < ColumnCount; ++column) {
                // On this path the value and Tones columns have no item yet, and item() would
                // return null, so blank items are created before setting flags.
                if (!m_table->item(row, column))
                    m_table->setItem(row, column, cell(QString()));
                // No flags at all: the row can be neither enabled nor selected.
                m_table->item(row, column)->setFlags(Qt::NoItemFlags);
                m_table->item(row, column)->setForeground(DamagedColour);
            }
            // The damage text fills the Alarm cell, and the span stretches it from Alarm to the
            // end: ColumnCount - Alarm = 6 - 2 = 4 columns.
            m_table->item(row, Alarm)->setText(entry.damage);
            m_table->setSpan(row, Alarm, 1, ColumnCount - Alarm);
            continue;
        }
        m_table->setItem(row, Alarm,
                         valueCell(ParameterField::TempoAllarme, entry.values.tempoAllarme,
                                   QStringLiteral(" s")));
        m_table->setItem(row, First,
                         valueCell(ParameterField::PrimoStrip, entry.values.primoStrip));
        m_table->setItem(row, Last,
                         valueCell(ParameterField::UltimoStrip, entry.values.ultimoStrip));
        m_table->setItem(
            row, Tones,
            cell(entry.values.toniAlti ? QStringLiteral("Alti") : QStringLiteral("Bassi")));
    }
    // Widths follow the content once every row exists; the last column then takes the remaining
    // width.
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Preselects the first usable row; when none is usable nothing is selected and Apri stays
    // disabled.
    for (int row = 0; row < m_entries.size(); ++row) {
        if (m_entries.at(row).usable()) {
            m_table->selectRow(row);
            break;
        }
    }
}

void ArchiveDialog::selectionChanged()
{
    m_open->setEnabled(chosenEntry().has_value());
}

std::optional<ArchiveEntry> ArchiveDialog::chosenEntry() const
{
    // Needs a current row in range and a non-empty selection: currentRow is -1 on an empty table,
    // and the current row can remain set while nothing is selected.
    const int row = m_table->currentRow();
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    if (row < 0 || row >= m_entries.size() || selected.isEmpty() || !m_entries.at(row).usable())
        return std::nullopt;
    // Returns a copy of the entry.
    return m_entries.at(row);
}
