// k7cli run as a process by a test: its standard streams, its output lines as JSON, Ctrl+C.
#pragma once

#include "k7simprocess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

constexpr int CliRunLimitMs = 60000;

// The golden receiver is the emulator as it starts.
inline QByteArray goldenImage()
{
    return K7SimProcess::defaultMemory();
}

// Differs from the golden image at every address.
inline QByteArray invertedImage()
{
    QByteArray bytes = goldenImage();
    for (char &byte : bytes)
        byte = char(~byte);
    return bytes;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray nativeFileBytes(const QByteArray &path)
{
    QFile file;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return {};
    return file.readAll();
}

inline bool writeNativeFile(const QByteArray &path, const QByteArray &bytes)
{
    QFile file;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd >= 0 && file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
           file.write(bytes) == bytes.size();
}

// The names in folder that begin with prefix, as the system holds them.
inline QList<QByteArray> namesIn(const QString &folder, const QByteArray &prefix)
{
    QList<QByteArray> names;
    DIR *opened = ::opendir(QFile::encodeName(folder).constData());
    if (!opened)
        return names;
    while (const dirent *entry = ::readdir(opened))
        if (QByteArray(entry->d_name).startsWith(prefix))
            names.append(entry->d_name);
    ::closedir(opened);
    return names;
}

// Every key of expected is in actual with the same value; objects are compared the same way.
inline bool containsJson(const QJsonObject &actual, const QJsonObject &expected)
{
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QJsonValue value = actual.value(it.key());
        if (it->isObject() ? !value.isObject() || !containsJson(value.toObject(), it->toObject())
                           : value != *it)
            return false;
    }
    return true;
}

inline QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// A file name that is not UTF-8 text, as startWithOddName gives it; shown as out\xFF.bin.
inline const QByteArray OddName("out\xff.bin");

enum class StandardOutput { Read, Closed, ReaderGone };

struct CliRun {
    QProcess process;
    QByteArray out;
    QByteArray err;

    // input is written to its standard input, which is then closed.
    void start(const QStringList &arguments, const QByteArray &input = {},
               StandardOutput output = StandardOutput::Read)
    {
        collectOutput();
        int gonePipe[2] = {-1, -1};
        if (output == StandardOutput::ReaderGone && ::pipe(gonePipe) == 0)
            ::close(gonePipe[0]); // nobody will ever read
        if (output != StandardOutput::Read)
            process.setChildProcessModifier([gonePipe] {
                if (gonePipe[1] >= 0)
                    ::dup2(gonePipe[1], STDOUT_FILENO);
                else
                    ::close(STDOUT_FILENO);
            });
        process.start(QStringLiteral(K7CLI_PATH), arguments);
        if (gonePipe[1] >= 0)
            ::close(gonePipe[1]);
        if (!input.isEmpty())
            process.write(input);
        process.closeWriteChannel();
    }
    // Through the shell, in folder, so that a name can hold bytes that are not UTF-8 text: in
    // arguments, "$N" stands for OddName.
    void startWithOddName(const QString &arguments, const QString &folder)
    {
        collectOutput();
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("N=$(printf 'out\\377.bin'); exec \"$0\" %1").arg(arguments),
                       QStringLiteral(K7CLI_PATH)});
        process.closeWriteChannel();
    }
    void collectOutput()
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
    }
    bool finish()
    {
        if (!process.waitForFinished(CliRunLimitMs))
            return false;
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit;
    }
    QList<QJsonObject> results() const
    {
        QList<QJsonObject> objects;
        for (const QByteArray &line : out.split('\n'))
            if (!line.trimmed().isEmpty())
                objects.append(QJsonDocument::fromJson(line).object());
        return objects;
    }
    // The unit results of one port, in order.
    QList<QJsonObject> unitsOf(const QString &port) const
    {
        QList<QJsonObject> units;
        for (const QJsonObject &object : results())
            if (object.value(QStringLiteral("port")).toString() == port)
                units.append(object);
        return units;
    }
    QJsonObject summary() const
    {
        for (const QJsonObject &object : results())
            if (object.value(QStringLiteral("summary")).toBool())
                return object;
        return {};
    }
    QStringList errLines() const
    {
        return QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void interrupt(int signal = SIGINT) { ::kill(pid_t(process.processId()), signal); }
};
