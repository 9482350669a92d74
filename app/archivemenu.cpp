/*
 * Builds the Archivio menu: the backups action above a separator, then the two image-file actions
 * with Ctrl+O and Ctrl+S. The accessors hand these actions to the workflow, which connects them.
 * setAvailable is the single switch for their enabled state, and ArchiveWorkflow reads that same
 * state to decide whether to act.
 */
#include "archivemenu.h"

#include <QAction>
#include <QKeySequence>

namespace {

// The same text serves as tooltip and status tip; the default empty shortcut leaves the action
// without a key.
QAction *archiveAction(QMenu *menu, const QString &name, const QString &caption,
                       const QString &statusTip, const QKeySequence &shortcut = {})
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(name);
    action->setToolTip(statusTip);
    action->setStatusTip(statusTip);
    action->setShortcut(shortcut);
    // The window holds these too, so their keys work while the menu is closed.
    action->setShortcutContext(Qt::WindowShortcut);
    return action;
}

} // namespace

ArchiveMenu::ArchiveMenu(QWidget *parent)
    : QMenu(QStringLiteral("Archivio"), parent)
{
    setObjectName(QStringLiteral("mnuArchivio"));
    setToolTipsVisible(true);
    m_backups = archiveAction(
        this, QStringLiteral("actConfigurazioniPrecedenti"),
        QStringLiteral("Configurazioni precedenti..."),
        QStringLiteral("Mostra le configurazioni lette in precedenza per riscriverne una"));
    addSeparator();
    m_openFile =
        archiveAction(this, QStringLiteral("actApriFile"), QStringLiteral("Apri file immagine..."),
                      QStringLiteral("Mostra i valori di un file immagine da 64 byte"),
                      QKeySequence(QStringLiteral("Ctrl+O")));
    m_saveFile = archiveAction(this, QStringLiteral("actSalvaFile"),
                               QStringLiteral("Salva file immagine..."),
                               QStringLiteral("Salva i valori visualizzati in un file immagine"),
                               QKeySequence(QStringLiteral("Ctrl+S")));
}

void ArchiveMenu::setAvailable(bool open, bool save)
{
    m_backups->setEnabled(open);
    m_openFile->setEnabled(open);
    // Saving needs both flags: open true with save false enables only the backups and open-file
    // actions, and open false disables all three.
    m_saveFile->setEnabled(open && save);
}
