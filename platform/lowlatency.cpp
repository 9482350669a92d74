/*
 * Sets the Linux serial driver's low-latency flag by reading the port's flags with TIOCGSERIAL and
 * writing them back with TIOCSSERIAL; other systems always get false.
 */
#include "lowlatency.h"

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

bool requestLowLatency(qintptr handle)
{
#ifdef Q_OS_LINUX
    const int fd = int(handle);
    if (fd < 0)
        return false;
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false; // not a serial driver: pseudo-terminals and the like
    // A port already in low-latency mode needs no second ioctl.
    if (serial.flags & ASYNC_LOW_LATENCY)
        return true;
    serial.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
#else
    Q_UNUSED(handle);
    return false;
#endif
}
