// Saves one file in a process of its own, so that a test can give it resource limits:
// savefilehelper replace|new PATH SIZE FILL. Prints the failure, exits 1 on failure.
#include "safefile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[2]);
    const QByteArray bytes(std::atoi(argv[3]), argv[4][0]);
    const QString error = std::strcmp(argv[1], "new") == 0 ? saveNewFileWhole(path, bytes).error
                                                           : saveFileWhole(path, bytes);
    std::fputs(error.toLocal8Bit().constData(), stdout);
    return error.isEmpty() ? 0 : 1;
}
