// Where k7cli speaks: prompts, progress and messages on standard error, results on standard output.
#pragma once

#include "operatormessages.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Before anything opens a file: a closed standard stream gets a placeholder, so that no port or
// file takes its number and receives text meant for the terminal; a reader that went away or a
// file size limit makes writes fail, reported, instead of ending the program before files are
// saved.
void guardOutputs();

// --trace: k7's logging categories at debug level, each message alone on a line of standard error.
void enableTrace();

class Console {
public:
    // resultsOnStandardError: standard output carries something else (the bytes of read -o -).
    explicit Console(bool json, bool resultsOnStandardError = false);

    bool json() const { return m_json; }
    bool terminal() const { return m_terminal; }

    // One lane per port of a station; on a terminal with several lanes each keeps its own line
    // at the bottom, showing its progress or its latest message.
    void setLanes(int count);

    // A line for the operator on standard error.
    void say(const QString &text);
    void sayMessage(const OperatorMessage &message);
    // A new step with its progress: a bar when standard error is a terminal, one line otherwise.
    void beginProgress(const QString &caption, int lane = 0);
    void progress(int done, int total, int lane = 0);
    void endProgress(int lane = 0);
    // What a lane's line shows while it has no progress.
    void setLaneStatus(int lane, const QString &text);
    // The terminal bell, so that a failed unit is heard; nothing when standard error is no
    // terminal.
    void bell();

    // Results on standard output: one compact JSON object a line, or lines for people.
    void result(const QJsonObject &object);
    void resultLines(const QStringList &lines);

    // Why results could not be written (standard output closed or its reader gone); empty when
    // every result arrived.
    QString resultsLost() const { return m_resultsLost; }

private:
    struct Lane {
        QString caption;
        QString status;
        int done = 0;
        int total = 0;
        bool inProgress = false;
    };

    bool multiLane() const { return m_terminal && m_lanes.size() > 1; }
    QString bar(const Lane &lane) const;
    void eraseLanes();
    void drawLanes();
    void writeResult(const QString &text);

    bool m_json;
    bool m_resultsOnStandardError;
    QString m_resultsLost;
    bool m_terminal;
    bool m_barShown = false;
    QString m_caption;
    QList<Lane> m_lanes;
    int m_linesDrawn = 0;
};

// A port's view of the console: every line it says names the port when the console is shared.
class PortConsole {
public:
    // prefix: put before every line, empty when the port is alone.
    PortConsole(Console &console, int lane, const QString &prefix);

    bool json() const { return m_console.json(); }
    Console &console() { return m_console; }
    QString prefix() const { return m_prefix; }

    void say(const QString &text);
    void sayMessage(const OperatorMessage &message);
    void beginProgress(const QString &caption);
    void progress(int done, int total);
    void endProgress();
    void result(const QJsonObject &object) { m_console.result(object); }
    void resultLines(const QStringList &lines);

private:
    Console &m_console;
    int m_lane;
    QString m_prefix;
};
