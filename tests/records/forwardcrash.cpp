// Forwards a journal and dies by SIGKILL right after the first commit, before its offset is saved.
#include "recordforwarder.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Exit code 2 marks a usage or start problem and 1 marks a refusal, so a caller can tell both
    // apart from death by the signal.
    if (argc != 4) {
        std::fprintf(stderr, "usage: records_forwardcrash JOURNAL DATABASE PROGRESS_FOLDER\n");
        return 2;
    }
    RecordForwarder::Options options;
    options.progressFolder = QString::fromLocal8Bit(argv[3]);
    // SIGKILL cannot be caught, so nothing runs after the first commit: no destructors and no Qt
    // cleanup.
    options.afterCommit = [] { ::kill(::getpid(), SIGKILL); };
    RecordForwarder forwarder(options);
    const QString problem =
        forwarder.start(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 2;
    }
    // A refusal during the event loop prints its message and ends the loop with code 1.
    QObject::connect(&forwarder, &RecordForwarder::refused, &app, [](const QString &message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        QCoreApplication::exit(1);
    });
    return app.exec();
}
