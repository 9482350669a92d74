// Where k7cli speaks: prompts, progress and messages on standard error, results on standard output.
#pragma once

#include "operatormessages.h"

#include <QJsonObject>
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

    // A line for the operator on standard error.
    void say(const QString &text);
    void sayMessage(const OperatorMessage &message);
    // A new step with its progress: a bar when standard error is a terminal, one line otherwise.
    void beginProgress(const QString &caption);
    void progress(int done, int total);
    void endProgress();

    // Results on standard output: one compact JSON object a line, or lines for people.
    void result(const QJsonObject &object);
    void resultLines(const QStringList &lines);

    // Why results could not be written (standard output closed or its reader gone); empty when
    // every result arrived.
    QString resultsLost() const { return m_resultsLost; }

private:
    void writeResult(const QString &text);

    bool m_json;
    bool m_resultsOnStandardError;
    QString m_resultsLost;
    bool m_terminal;
    bool m_barShown = false;
    QString m_caption;
};
