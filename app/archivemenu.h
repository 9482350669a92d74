// The archive's menu under the toolbar's far end: image files and earlier configurations.
#pragma once

#include <QMenu>

class QAction;

class ArchiveMenu : public QMenu {
    Q_OBJECT
public:
    explicit ArchiveMenu(QWidget *parent = nullptr);

    QAction *openFileAction() const { return m_openFile; }
    QAction *saveFileAction() const { return m_saveFile; }
    QAction *backupsAction() const { return m_backups; }

    // Opening needs no transfer running; saving also needs values on screen.
    void setAvailable(bool open, bool save);

private:
    QAction *m_openFile = nullptr;
    QAction *m_saveFile = nullptr;
    QAction *m_backups = nullptr;
};
