// Start-up: the splash window modally, then the main window for the rest of the run; or, with
// --station, the production station alone.
#include "archiveworkflow.h"
#include "commandline.h"
#include "displaycheck.h"
#include "frmk7.h"
#include "frmsplash.h"
#include "italianqttexts.h"
#include "nativepath.h"
#include "programicon.h"
#include "programstate.h"
#include "qserialportlink.h"
#include "settingsstore.h"
#include "stationstart.h"
#include "toolbarworkflow.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTimer>

int main(int argc, char *argv[])
{
    if (const std::optional<int> exitCode = k7programmer::handleCommandLine(argc, argv))
        return *exitCode;
    const k7programmer::CommandLineRequest request =
        k7programmer::parseCommandLine(k7programmer::commandLineArguments(argc, argv));
    const QString imageFile = request.imageFile;
    if (!desktopSessionAvailable(argc, argv))
        return 1;
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationName(QStringLiteral("k7programmer"));
    QApplication::setWindowIcon(programIcon());
    ItalianQtTexts italianQtTexts;
    QApplication::installTranslator(&italianQtTexts);
    QGuiApplication::setDesktopFileName(QLatin1String(DesktopFileId));

    if (request.station.requested) { // the production station: no splash, no main window
        QGuiApplication::setDesktopFileName(QLatin1String(DesktopFileId) +
                                            QLatin1String(".station"));
        return runStationWindow(application, request.station,
                                [] { return std::make_unique<QSerialPortLink>(); });
    }

    ProgramState state;
    numberPresentSerialPorts(); // an adapter plugged in before the start has its number for LOAD

    {
        FrmSplash splash;
        splash.exec();
    }

    FrmK7 mainWindow(state);
    QSerialPortLink mscK7;
    mscK7.setObjectName(QStringLiteral("mscK7"));
    ToolbarWorkflow workflow(mainWindow, state, mscK7);
    ArchiveWorkflow archive(mainWindow, workflow);
    QObject::connect(&workflow, &ToolbarWorkflow::programEndRequested, &application,
                     &QApplication::quit);
    mainWindow.show();
    if (!imageFile.isEmpty()) // once the window is on screen, as if the operator had opened it
        QTimer::singleShot(0, &archive, [&archive, path = NativePath::absolutePath(imageFile)] {
            archive.openImageFile(path);
        });
    return application.exec();
}
