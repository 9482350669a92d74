/*
 * Carries out the archive actions: opening an image file that was chosen or dropped, saving the
 * shown values to an image file, and bringing back an archived backup. Each entry point first
 * checks a menu action's enabled state, which stands for "no transfer running". The opening paths
 * read the file, ask before discarding unsaved edits, then hand the receiver bytes to
 * ToolbarWorkflow::editWithPortClosed. File names come from m_chooseFile, and m_lastFolder carries
 * the last file's folder to the next dialog. Failures go through inform, which shows a
 * non-blocking box and emits operatorInformed.
 */
#include "archiveworkflow.h"

#include "archivedialog.h"
#include "archivemenu.h"
#include "backupstore.h"
#include "frmk7.h"
#include "imagearchive.h"
#include "nativepath.h"
#include "operatormessages.h"
#include "parameterbytes.h"
#include "parameterentry.h"
#include "toolbarworkflow.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Listed first, .bin is the default filter; the second entry shows every file.
const QString ImageFilters = QStringLiteral("Immagini della memoria (*.bin);;Tutti i file (*)");

// Qt's own dialog, so that every caption the operator reads is in Italian; after the modes, which
// reset the button captions.
void prepareFileDialog(QFileDialog &dialog, const QString &acceptCaption)
{
    dialog.setObjectName(QStringLiteral("dlgFileImmagine"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(ImageFilters);
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Cerca in:"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Nome file:"));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("Tipo file:"));
    dialog.setLabelText(QFileDialog::Accept, acceptCaption);
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Annulla"));
}

} // namespace

// The default chooser calls fileFromDialog on this object; setFileChooser replaces it.
ArchiveWorkflow::ArchiveWorkflow(FrmK7 &window, ToolbarWorkflow &workflow, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_workflow(workflow)
    , m_chooseFile([this](bool forSaving) { return fileFromDialog(forSaving); })
{
    ArchiveMenu *menu = m_window.archiveMenu();
    connect(menu->openFileAction(), &QAction::triggered, this, &ArchiveWorkflow::chooseImageFile);
    connect(menu->saveFileAction(), &QAction::triggered, this, &ArchiveWorkflow::saveImageFile);
    connect(menu->backupsAction(), &QAction::triggered, this, &ArchiveWorkflow::chooseBackup);
    // Queued: a question must not be asked from inside the drop itself.
    connect(&m_window, &FrmK7::imageFileDropped, this, &ArchiveWorkflow::openImageFile,
            Qt::QueuedConnection);
}

// The open action's enabled state, set through ArchiveMenu::setAvailable, is the test for "no
// transfer running".
bool ArchiveWorkflow::archiveOpen() const
{
    return m_window.archiveMenu()->openFileAction()->isEnabled();
}

void ArchiveWorkflow::openImageFile(const QString &path)
{
    if (!archiveOpen())
        return;
    // Either the image or a refusal text; a refusal leaves the fields untouched.
    const std::variant<ConfigImage, QString> read = readImageFile(path);
    if (const QString *refusal = std::get_if<QString>(&read)) {
        inform({QStringLiteral("File non aperto."),
                *refusal + QStringLiteral(" I valori visualizzati non sono cambiati.")});
        return;
    }
    // Remembered as soon as the file reads correctly, even if the operator then declines to
    // replace the edits.
    m_lastFolder = QFileInfo(path).absolutePath();
    if (!replacingEditsConfirmed())
        return;
    show(std::get<ConfigImage>(read));
}

void ArchiveWorkflow::chooseImageFile()
{
    if (!archiveOpen())
        return;
    // An empty path means the choice was cancelled.
    const QString path = m_chooseFile(false);
    if (!path.isEmpty())
        openImageFile(path);
}

void ArchiveWorkflow::saveImageFile()
{
    // Checks the save action rather than archiveOpen, since saving also needs values on screen.
    if (!m_window.archiveMenu()->saveFileAction()->isEnabled())
        return;
    // Either the image bytes or the field whose value stops the conversion.
    const std::variant<QByteArray, ParameterField> bytes =
        parameterBytes(m_window.parameterTexts());
    if (const ParameterField *field = std::get_if<ParameterField>(&bytes)) {
        // As Programmazione does: the box that stops it turns red and takes the focus.
        m_window.parameterEntry()->showRangeVerdict(m_window.parameterBox(*field),
                                                    RangeVerdict::OutOfRange);
        inform(imageFileNotSaved(*field));
        return;
    }

    // The file is asked for only after the values have converted, so the operator never picks a
    // file for values that cannot be saved.
    const QString path = m_chooseFile(true);
    if (path.isEmpty())
        return;
    m_lastFolder = QFileInfo(path).absolutePath();
    // The dialog's own overwrite question is switched off, so the question is asked here; No is
    // the default, and anything but Sì keeps the file.
    if (QFileInfo::exists(path)) {
        QMessageBox question(QMessageBox::Question, m_window.windowTitle(),
                             QStringLiteral("Il file %1 esiste già. Sostituirlo?")
                                 .arg(QDir::toNativeSeparators(path)),
                             QMessageBox::NoButton, &m_window);
        question.setObjectName(QStringLiteral("msgSostituireFile"));
        QPushButton *yes = question.addButton(QStringLiteral("Sì"), QMessageBox::YesRole);
        question.setDefaultButton(question.addButton(QStringLiteral("No"), QMessageBox::NoRole));
        question.exec();
        if (question.clickedButton() != yes)
            return;
    }
    saveImageFileAs(path, std::get<QByteArray>(bytes));
}

// Starts in the last folder used, or the home folder before any file has been used. For saving it
// proposes a name stamped with the current date and minute, and it adds .bin to a typed name
// without a suffix.
QString ArchiveWorkflow::fileFromDialog(bool forSaving)
{
    QFileDialog dialog(&m_window,
                       forSaving ? QStringLiteral("Salva file immagine")
                                 : QStringLiteral("Apri file immagine"),
                       m_lastFolder.isEmpty() ? QDir::homePath() : m_lastFolder);
    dialog.setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(forSaving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("bin"));
    prepareFileDialog(dialog, forSaving ? QStringLiteral("Salva") : QStringLiteral("Apri"));
    if (forSaving) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite); // asked afterwards, in Italian
        dialog.selectFile(
            QStringLiteral("configurazione-%1.bin")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm"))));
    }
    // Cancel, or no selection, gives an empty string, which both callers treat as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

bool ArchiveWorkflow::saveImageFileAs(const QString &path, const QByteArray &bytes)
{
    // writeImageFile returns an empty string on success, otherwise the reason it failed.
    if (const QString failure = writeImageFile(path, bytes); !failure.isEmpty()) {
        inform({QStringLiteral("File non salvato."),
                failure + QStringLiteral(" Un file che c'era già è rimasto com'era.")});
        return false;
    }
    m_window.rememberParametersAsShown(); // kept in the file: replacing them loses nothing
    return true;
}

void ArchiveWorkflow::chooseBackup()
{
    if (!archiveOpen())
        return;
    // Modal, and destroyed on return; the dialog only displays the BackupStore directory.
    ArchiveDialog dialog(archiveEntries(), BackupStore::directory(), &m_window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::optional<ArchiveEntry> entry = dialog.chosenEntry();
    // The edits question comes after the choice, so cancelling the dialog never asks it;
    // chosenEntry yields only usable entries.
    if (!entry || !replacingEditsConfirmed())
        return;
    show(*entry->image);
}

void ArchiveWorkflow::show(const ConfigImage &image)
{
    // The image becomes receiver bytes, which the toolbar workflow puts into the fields with the
    // port closed.
    m_workflow.editWithPortClosed(receiverBytes(image));
}

bool ArchiveWorkflow::replacingEditsConfirmed()
{
    // Unedited fields are replaced without asking; otherwise only Sì replaces them, No being the
    // default.
    if (!m_window.parametersEdited())
        return true;
    QMessageBox question(QMessageBox::Question, m_window.windowTitle(),
                         QStringLiteral("Sostituire i valori modificati?"), QMessageBox::NoButton,
                         &m_window);
    question.setObjectName(QStringLiteral("msgSostituireValori"));
    question.setInformativeText(QStringLiteral("I valori visualizzati sono stati modificati e non "
                                               "sono stati scritti nell'apparato né salvati in un "
                                               "file."));
    QPushButton *yes = question.addButton(QStringLiteral("Sì"), QMessageBox::YesRole);
    question.setDefaultButton(question.addButton(QStringLiteral("No"), QMessageBox::NoRole));
    question.exec();
    return question.clickedButton() == yes;
}

void ArchiveWorkflow::inform(const OperatorMessage &message)
{
    // Allocated on the heap and shown with open rather than exec, so this returns at once;
    // WA_DeleteOnClose frees the box when it closes.
    auto *box = new QMessageBox(QMessageBox::Warning, m_window.windowTitle(),
                                NativePath::shown(message.text), QMessageBox::Ok, &m_window);
    box->setObjectName(QStringLiteral("msgOperator"));
    box->setInformativeText(NativePath::shown(message.explanation));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    // Emitted with the texts as given, before NativePath::shown.
    emit operatorInformed(message.text, message.explanation);
}
