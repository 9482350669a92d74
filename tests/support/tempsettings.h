// A private settings folder for one test: XDG_CONFIG_HOME points into a temporary directory.
#pragma once

#include <QString>
#include <QTemporaryDir>

class TempSettings {
public:
    TempSettings();
    ~TempSettings();
    TempSettings(const TempSettings &) = delete;
    TempSettings &operator=(const TempSettings &) = delete;

    void setPort(const QString &value);
    void setPortPath(int portNumber, const QString &devicePath);
    QString storedPort() const; // empty when no value is stored
    QString filePath() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};
