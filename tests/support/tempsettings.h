// A private settings folder for one test: XDG_CONFIG_HOME points into a temporary directory.
#pragma once

#include "scopedenvironment.h"

#include <QString>
#include <QTemporaryDir>

class TempSettings {
public:
    TempSettings() = default;
    TempSettings(const TempSettings &) = delete;
    TempSettings &operator=(const TempSettings &) = delete;

    void setPort(const QString &value);
    void setPortPath(int portNumber, const QString &devicePath);
    QString storedPort() const; // empty when no value is stored
    QString filePath() const;

private:
    QTemporaryDir m_dir;
    ScopedEnvironmentVariable m_variable{"XDG_CONFIG_HOME", m_dir.path().toLocal8Bit()};
};
