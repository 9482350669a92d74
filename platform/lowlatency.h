// USB-serial chips hold received bytes back for their latency timer (16 ms on FTDI chips) unless
// the driver is asked to pass them on at once; the receiver answers one byte at a time.
#pragma once

#include <QtGlobal>

// Asks the driver of the open device `handle` for low-latency mode. Returns whether the mode is
// on; where the device has no such mode (a pseudo-terminal, other systems) nothing changes.
bool requestLowLatency(qintptr handle);
