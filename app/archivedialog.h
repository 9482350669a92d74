// "Configurazioni precedenti": the earlier reads, newest first, one to bring back into the fields.
#pragma once

#include "imagearchive.h"

#include <QDialog>

#include <optional>

class QPushButton;
class QTableWidget;

class ArchiveDialog : public QDialog {
    Q_OBJECT
public:
    ArchiveDialog(const QList<ArchiveEntry> &entries, const QString &folder,
                  QWidget *parent = nullptr);

    // The entry chosen with Apri; only a usable one can be.
    std::optional<ArchiveEntry> chosenEntry() const;

private:
    void fillTable();
    void selectionChanged();

    QList<ArchiveEntry> m_entries;
    QTableWidget *m_table = nullptr;
    QPushButton *m_open = nullptr;
};
