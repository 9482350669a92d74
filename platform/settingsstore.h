// Per-user settings addressed by application, section and key, kept in an INI file.
#pragma once

#include <QString>

class SettingsStore {
public:
    // $XDG_CONFIG_HOME/<application>/<application>.conf (~/.config when unset).
    static QString filePath(const QString &application);

    static QString readValue(const QString &application, const QString &section, const QString &key,
                             const QString &defaultValue);
    static void writeValue(const QString &application, const QString &section, const QString &key,
                           const QString &value);
};

inline const QString ApplicationName = QStringLiteral("RicevitoreK7");

// Device path that port number n (1 to 4) opens: [PORTS] COMn, else the system's default.
QString portDevicePath(int portNumber);
