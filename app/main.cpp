// Start-up: the splash window modally, then the main window for the rest of the run.
#include "commandline.h"
#include "displaycheck.h"
#include "frmk7.h"
#include "frmsplash.h"
#include "programicon.h"
#include "programstate.h"
#include "settingsstore.h"
#include "toolbarworkflow.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char *argv[])
{
    if (const std::optional<int> exitCode = handleCommandLine(argc, argv))
        return *exitCode;
    if (!desktopSessionAvailable(argc, argv))
        return 1;
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationName(QStringLiteral("k7programmer"));
    QApplication::setWindowIcon(programIcon());
    QGuiApplication::setDesktopFileName(QLatin1String(DesktopFileId));

    ProgramState state;
    numberPresentSerialPorts(); // an adapter plugged in before the start has its number for LOAD

    {
        FrmSplash splash;
        splash.exec();
    }

    FrmK7 mainWindow(state);
    ToolbarWorkflow workflow(mainWindow, state);
    QObject::connect(&workflow, &ToolbarWorkflow::programEndRequested, &application,
                     &QApplication::quit);
    mainWindow.show();
    return application.exec();
}
