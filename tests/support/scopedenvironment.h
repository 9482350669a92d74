// Environment variables that tests point at private folders, put back as they were at the end of
// the scope, even when a check fails half-way.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char *name, const QByteArray &value)
        : m_name(name)
        , m_previous(qgetenv(name))
        , m_hadPrevious(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironmentVariable()
    {
        if (m_hadPrevious)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable &) = delete;
    ScopedEnvironmentVariable &operator=(const ScopedEnvironmentVariable &) = delete;

private:
    const char *m_name;
    QByteArray m_previous;
    bool m_hadPrevious;
};

// A private data folder for one test: backups and whatever else goes under XDG_DATA_HOME.
class PrivateDataFolder {
public:
    PrivateDataFolder()
        : m_variable("XDG_DATA_HOME", m_dir.path().toLocal8Bit())
    {
    }

    QString path() const { return m_dir.path(); }
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
    ScopedEnvironmentVariable m_variable;
};
