// Where k7cli speaks: prompts, progress and messages on standard error, results on standard output.
#pragma once

#include "operatormessages.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

class Console {
public:
    explicit Console(bool json);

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

private:
    bool m_json;
    bool m_terminal;
    bool m_barShown = false;
    QString m_caption;
};
