// k7cli ports --doctor and --find: the system's side of a port that does not work, and which
// device is the operator's adapter.
#pragma once

#include <QCoreApplication>

#include <chrono>

class Console;

// Exit 0 when nothing stands in the way of the configured ports, 1 otherwise.
int runPortDoctor(Console &console);

// Exit 0 when an adapter came back, 1 at the time limit, 130 on Ctrl+C.
int runAdapterFind(QCoreApplication &app, Console &console, std::chrono::milliseconds timeLimit);
