/*
 * Runs the station mode. It builds the plan from the options and the stored settings, opening the
 * setup dialog when the plan needs setup. It then prepares the journal and the optional record
 * forwarder, builds the station thread, presenter, sound and window, and runs the event loop. Any
 * refusal is written to stderr, shown in a message box, and ends the program with exit code 2.
 * Cancelling the setup ends it with 0.
 */
#include "stationstart.h"

#include "journal.h"
#include "journaltries.h"
#include "nativepath.h"
#include "recordforwarder.h"
#include "settingsstore.h"
#include "station.h"
#include "stationplan.h"
#include "stationpresenter.h"
#include "stationsetupdialog.h"
#include "stationsound.h"
#include "stationthread.h"
#include "stationwindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int ExitRefused = 2;

int refuse(const QString &given)
{
    // The same shown text goes to stderr and to the box.
    const QString text = NativePath::shown(given);
    std::fputs(("k7programmer: " + text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Postazione di produzione K7"), text,
                    QMessageBox::Ok);
    box.exec();
    return ExitRefused;
}

} // namespace

int runStationWindow(QApplication &application, const k7programmer::StationOptions &options,
                     const Station::LinkMaker &makeLink)
{
    numberPresentSerialPorts(); // the same port map as the main window's and k7cli's
    auto planned = planStation(options, readStationSettings());
    // Only a refusal that asks for setup opens the dialog; any other refusal is reported below.
    if (const auto *refusal = std::get_if<StationRefusal>(&planned);
        refusal && refusal->needsSetup) {
        StationSetupDialog setup(readStationSettings());
        if (setup.exec() != QDialog::Accepted)
            return 0;
        if (!writeStationSettings(setup.settings()))
            return refuse(QStringLiteral("Impostazioni della postazione non salvate in %1.")
                              .arg(SettingsStore::filePath(ApplicationName)));
        // Planned again from the settings as read back from the file, so the run uses what was
        // stored. A plan still refused is reported below.
        planned = planStation(options, readStationSettings());
    }
    if (const auto *refusal = std::get_if<StationRefusal>(&planned))
        return refuse(refusal->text);
    const StationPlan plan = std::get<StationPlan>(planned);

    // The directory is created only for the default journal from the plan, not for one given with
    // an option.
    if (options.journalFile.isEmpty())
        QDir().mkpath(QFileInfo(plan.journalFile).absolutePath());
    Journal journal(plan.journalFile);
    if (const QString error = journal.prepare(); !error.isEmpty())
        return refuse(error);

    // The shared record gets each journal line afterwards, beside the units.
    const QString database = RecordForwarder::configuredDatabase(options.database);
    RecordForwarder forwarder;
    if (!database.isEmpty())
        if (const QString problem = forwarder.start(journal.path(), database); !problem.isEmpty())
            return refuse(problem);

    // The objects below are destroyed in reverse order: window, sound, presenter, then the station
    // thread.
    StationThread ports(stationRequests(plan), makeLink, journal);
    Station &station = ports.station();
    setStationIdentity(station, plan.identity);
    if (!database.isEmpty())
        station.setRecordForwarder(&forwarder);
    StationPresenter presenter(station, plan.journalFile, plan.count);
    StationSound sound(plan.sound);
    StationWindow window(presenter, plan, sound);
    if (!database.isEmpty()) {
        QObject::connect(&forwarder, &RecordForwarder::backlogChanged, &window,
                         &StationWindow::showRecordBacklog);
        QObject::connect(&forwarder, &RecordForwarder::refused, &window,
                         &StationWindow::showRecordProblem);
        window.showRecordBacklog(forwarder.backlog());
    }
    window.show();
    // The ports start only once the window is shown and connected.
    ports.start();
    const int exitCode = application.exec();
    // Stopped explicitly because the station's serial provider calls into the presenter, which is
    // destroyed before the thread object.
    ports.stop(); // before the presenter that gives the station its serial numbers
    return exitCode;
}
