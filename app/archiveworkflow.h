// What the archive's menu, a dropped file and a file named at start do, and what the operator is
// told about it.
#pragma once

#include "configimage.h"

#include <QObject>
#include <QString>

#include <functional>

class FrmK7;
class ToolbarWorkflow;
struct OperatorMessage;

class ArchiveWorkflow : public QObject {
    Q_OBJECT
public:
    ArchiveWorkflow(FrmK7 &window, ToolbarWorkflow &workflow, QObject *parent = nullptr);

    // Each one does nothing while a transfer runs.
    void openImageFile(const QString &path);
    void chooseImageFile();
    void saveImageFile();
    void chooseBackup();
    // Saves the bytes whole or not at all; false (and the operator told) when it could not.
    bool saveImageFileAs(const QString &path, const QByteArray &bytes);

    // Asks the operator for a file to open (forSaving false) or to save; empty when cancelled.
    // Qt's dialog by default; tests answer directly, as the dialog lists folders asynchronously.
    using FileChooser = std::function<QString(bool forSaving)>;
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

signals:
    // A message box is on screen; tests read it from here.
    void operatorInformed(const QString &text, const QString &explanation);

private:
    bool archiveOpen() const;
    void show(const ConfigImage &image);
    bool replacingEditsConfirmed();
    void inform(const OperatorMessage &message);
    QString fileFromDialog(bool forSaving);

    FrmK7 &m_window;
    ToolbarWorkflow &m_workflow;
    QString m_lastFolder;
    FileChooser m_chooseFile;
};
