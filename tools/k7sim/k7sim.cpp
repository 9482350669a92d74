// A K7 receiver on a pseudo-terminal: the program under test opens the slave side.
#include "options.h"
#include "receivercore.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using k7sim::Memory;
using k7sim::MemorySize;
using k7sim::Receiver;
using k7sim::ReceiverEvent;

// A sleep is planned to end this long before the next byte is due; the loop then spins through the
// rest.
constexpr auto WakeUpLead = std::chrono::microseconds(200);
// While no program has the port open, the loop wakes at least this often (20 ms) to see whether
// one has opened it.
constexpr long OpenCheckInterval = 20'000'000; // nanoseconds

// Set only by the signal handler and read by the main loop; sig_atomic_t lets the handler and the
// loop share them without tearing.
volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t resetRequested = 0;
// A pipe the handler writes to, so that a signal arriving while ppoll sleeps also makes the pipe
// readable and ends the wait.
int wakePipe[2] = {-1, -1};

// SIGUSR1 asks for a RESET and every other handled signal asks to stop. errno is saved and
// restored because the handler's write can change it under code in the main loop that is about to
// read errno. The pipe is non-blocking, so a full pipe makes the write fail rather than hang; a
// byte already waiting is enough to wake the loop.
void onSignal(int signalNumber)
{
    if (signalNumber == SIGUSR1)
        resetRequested = 1;
    else
        stopRequested = 1;
    const int savedErrno = errno;
    const char byte = 0;
    [[maybe_unused]] auto ignored = ::write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

// The operator reads Italian; the system's own words only where no Italian ones are known.
std::string systemReason(int error)
{
    // Error numbers the operator is likely to meet get fixed Italian text. Any other number falls
    // back to its number and the C library's strerror text.
    switch (error) {
    case ENOENT:
        return "il file o la cartella non esiste";
    case EACCES:
    case EPERM:
        return "permesso negato";
    case EISDIR:
        return "è una cartella";
    case ENOTDIR:
        return "una parte del percorso non è una cartella";
    case EROFS:
        return "il file system è in sola lettura";
    case ENOSPC:
        return "il disco è pieno";
    case ENAMETOOLONG:
        return "il percorso è troppo lungo";
    case EMFILE:
    case ENFILE:
        return "troppi file aperti";
    default:
        return "errore di sistema " + std::to_string(error) + ", " + std::strerror(error);
    }
}

void report(const std::string &text)
{
    std::cerr << "k7sim: " << text << std::endl;
}

std::string hex(int value)
{
    char text[8];
    // Two upper-case hex digits at least: 10 gives "0A", 255 gives "FF".
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

std::string describe(const ReceiverEvent &event, const k7sim::ReceiverSettings &settings)
{
    using Kind = ReceiverEvent::Kind;
    // The request as the log shows it: the command letter, a space and the address in hex, so a
    // read of address 10 is "R 0A".
    const std::string request = std::string(1, event.command) + ' ' + hex(event.address);
    switch (event.kind) {
    case Kind::PortOpened:
        return "porta aperta dal programma";
    case Kind::PortClosed:
        return "porta chiusa dal programma";
    case Kind::Announced:
        return "annuncio in coda";
    case Kind::OpenRead:
        return "U: apertura della lettura";
    case Kind::Read:
        return request + ": lettura, risposta " + hex(event.value);
    case Kind::Written:
        return request + ' ' + hex(event.value) + ": scrittura memorizzata";
    case Kind::OutOfRange:
        return request + ": indirizzo fuori dalla memoria, richiesta ignorata";
    case Kind::StrayByte:
        return "byte estraneo " + hex(event.value) + " ignorato";
    case Kind::HungUp:
        // The count comes from the settings rather than the event; the noun is singular only when
        // it is exactly 1.
        return "linea interrotta dopo " + std::to_string(settings.hangUpAfter) +
               (settings.hangUpAfter == 1 ? " richiesta" : " richieste") +
               ", come chiesto da --fault";
    }
    // Reached only for a Kind value that none of the cases covers.
    return {};
}

// Missing, the file is created by the first write; unreadable, it is never overwritten.
std::optional<Memory> loadMemory(const std::string &path)
{
    // With no path, or a path whose file does not exist yet, the receiver starts from the default
    // contents.
    Memory memory = k7sim::defaultMemory();
    if (path.empty())
        return memory;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return memory;
    // From here on a file exists: it is read over a zeroed memory, so a 10-byte file fills bytes 0
    // to 9 and leaves the rest at zero, and anything past MemorySize is not read.
    memory.fill(0);
    ssize_t total = 0;
    ssize_t count = fd < 0 ? -1 : 0;
    // Reads are repeated because a single read may return fewer bytes; EINTR retries, while end of
    // file (count 0) ends the loop and counts as success.
    while (fd >= 0 && total < MemorySize) {
        count = ::read(fd, memory.data() + total, size_t(MemorySize - total));
        if (count > 0)
            total += count;
        else if (!(count < 0 && errno == EINTR))
            break;
    }
    // errno is taken before close, which could overwrite it.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    // count is negative only when the open failed for a reason other than a missing file, or a
    // read failed; then nullopt makes run exit before a pseudo-terminal exists.
    if (count < 0) {
        report("impossibile leggere il file di memoria " + path + ": " + systemReason(error));
        return std::nullopt;
    }
    return memory;
}

// The whole file is replaced at once, so that an interrupted save leaves the previous one.
// Empty when saved, otherwise why not.
std::string saveMemory(const std::string &path, const Memory &memory)
{
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as a failure just as an error does.
    bool saved = fd >= 0 && ::write(fd, memory.data(), MemorySize) == MemorySize;
    int error = errno;
    // A close error is reported only when the write had succeeded, so the first error is the one
    // kept.
    if (fd >= 0 && ::close(fd) != 0 && saved) {
        saved = false;
        error = errno;
    }
    // rename replaces the target in one step; the old file stays whole until it does.
    if (saved && ::rename(temporary.c_str(), path.c_str()) != 0) {
        saved = false;
        error = errno;
    }
    if (saved)
        return {};
    // The temporary file is removed only if this call created it; when the open failed there is
    // nothing to remove.
    if (fd >= 0)
        ::unlink(temporary.c_str());
    return "impossibile salvare la memoria nel file " + path + ": " + systemReason(error);
}

bool makeRaw(int fd)
{
    // cfmakeraw turns off echo, line editing and character translation; both speeds are then set
    // to 2400 bit/s.
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B2400);
    ::cfsetospeed(&settings, B2400);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool createLink(const std::string &linkPath, const std::string &target)
{
    struct stat existing {};
    // lstat looks at the link itself, not at what it points to, so a stale link to a former device
    // is still recognised and replaced.
    if (::lstat(linkPath.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            report(linkPath + " esiste e non è un collegamento simbolico: lasciato com'è");
            return false;
        }
        ::unlink(linkPath.c_str());
    }
    if (::symlink(target.c_str(), linkPath.c_str()) != 0) {
        report("impossibile creare il collegamento " + linkPath + ": " + systemReason(errno));
        return false;
    }
    return true;
}

// Polls without waiting. The master reports POLLHUP while no descriptor on the slave side is open;
// a poll error counts as closed.
bool isSlaveOpen(int master)
{
    pollfd hangUp{master, POLLIN, 0};
    return ::poll(&hangUp, 1, 0) >= 0 && !(hangUp.revents & POLLHUP);
}

// Sleeps until just before the next byte is due; the main loop spins the rest.
std::optional<timespec> untilDue(std::optional<Clock::time_point> due, Clock::time_point now)
{
    if (!due)
        return std::nullopt;
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(*due - now - WakeUpLead, Clock::duration(0)));
    return timespec{time_t(wait.count() / 1'000'000'000), long(wait.count() % 1'000'000'000)};
}

// What the receiver did is logged, and what it stored is kept in the memory file.
class EventSink {
public:
    // Keeps a reference to the options, so they must outlive the sink; run's caller holds them for
    // the whole run.
    explicit EventSink(const k7sim::Options &options)
        : m_options(options)
    {
    }

    // Logs each pending event unless quiet. The memory file is saved once per batch, and only when
    // the batch holds a Written event.
    void drain(Receiver &receiver)
    {
        bool written = false;
        for (const ReceiverEvent &event : receiver.takeEvents()) {
            written = written || event.kind == ReceiverEvent::Kind::Written;
            if (!m_options.quiet)
                report(describe(event, m_options.receiver));
        }
        if (!written || m_options.memoryFile.empty())
            return;
        const std::string failure = saveMemory(m_options.memoryFile, receiver.memory());
        if (!failure.empty() && !m_saveFailing) // once, not once per byte written
            report(failure);
        // The flag clears on the next successful save, so a later failure is reported again.
        m_saveFailing = !failure.empty();
    }

private:
    const k7sim::Options &m_options;
    bool m_saveFailing = false;
};

// Order matters: the memory file is checked before the pseudo-terminal exists, the pipe exists
// before the handlers that write to it, and the device name is printed only after the slave
// descriptor is closed, when everything is ready.
int run(const k7sim::Options &options)
{
#ifdef __linux__
    ::prctl(PR_SET_TIMERSLACK, 1UL); // byte times are 4 ms: the default 50 us slack would show
#endif
    const std::optional<Memory> memory = loadMemory(options.memoryFile);
    if (!memory)
        return 1;

    int master = -1;
    int slave = -1;
    char slaveName[256] = {};
    // openpty fills slaveName with the device path the program under test will open.
    if (::openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        report("impossibile aprire uno pseudo-terminale: " + systemReason(errno));
        return 1;
    }
    // Raw on both sides, so every byte value passes unchanged.
    if (!makeRaw(slave) || !makeRaw(master)) {
        report("impossibile preparare lo pseudo-terminale: " + systemReason(errno));
        return 1;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);

    // The link, when asked for, points at the slave device so the program can use a fixed path.
    if (!options.linkPath.empty() && !createLink(options.linkPath, slaveName))
        return 1;

    if (::pipe(wakePipe) != 0) {
        report("impossibile preparare la gestione dei segnali: " + systemReason(errno));
        return 1;
    }
    ::fcntl(wakePipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(wakePipe[1], F_SETFL, O_NONBLOCK);
    // sa_flags stays zero, so there is no automatic restart: a signal during ppoll makes it return
    // EINTR, which the loop treats as a normal wake-up.
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    // SIGHUP stops k7sim just as SIGTERM and SIGINT do.
    for (const int signalNumber : {SIGTERM, SIGINT, SIGUSR1, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);

    // Our own slave descriptor is closed: a hang-up on the master then tells whether the program
    // has the port open, and each open brings a ready stream, as RESET pressed after LOAD would.
    ::close(slave);
    // The first line of standard output is the device path; endl flushes it so a reader on a pipe
    // sees it at once.
    std::cout << slaveName << std::endl;

    Receiver receiver(options.receiver, *memory);
    EventSink events(options);

    bool portOpen = false;
    bool stdinOpen = true;
    std::string stdinLine;
    int exitCode = 0;
    while (!stopRequested) {
        const Clock::time_point before = Clock::now();
        // A RESET from SIGUSR1 is taken at the top of each pass, with the time the pass began.
        if (resetRequested) {
            resetRequested = 0;
            receiver.reset(before);
        }
        // While nobody has the port open the master reports a hang-up at once: look every so often.
        std::optional<timespec> timeout = untilDue(receiver.nextDue(), before);
        // While the port is closed the wait is capped at 20 ms: with nothing due, or a byte due 5
        // s ahead, the timeout becomes 20 ms, so an open is noticed soon.
        if (!portOpen && (!timeout || timeout->tv_sec > 0 || timeout->tv_nsec > OpenCheckInterval))
            timeout = timespec{0, OpenCheckInterval};
        // After end of input the stdin entry gets descriptor -1, which ppoll skips.
        pollfd fds[3] = {
            {wakePipe[0], POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}, {master, POLLIN, 0}};
        // The master is watched only while the port is open; with no slave open it would report a
        // hang-up at every call and the loop would never sleep.
        const int ready = ::ppoll(fds, portOpen ? 3 : 2, timeout ? &*timeout : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            report("errore nell'attesa dei dati: " + systemReason(errno));
            exitCode = 1;
            break;
        }
        const Clock::time_point now = Clock::now();
        // Every byte the handler wrote is read away so the next ppoll can sleep again.
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            char drained[64];
            while (::read(wakePipe[0], drained, sizeof drained) > 0) {
            }
        }
        // POLLHUP is included so end of input is read and seen as a zero-length read.
        if (stdinOpen && ready > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            char bytes[256];
            const ssize_t received = ::read(0, bytes, sizeof bytes);
            if (received <= 0) {
                stdinOpen = false;
            } else {
                stdinLine.append(bytes, size_t(received));
                size_t end;
                // Only whole lines act: "q" stops, any other line, even an empty one, presses
                // RESET. A partial line waits in stdinLine for the rest.
                while ((end = stdinLine.find('\n')) != std::string::npos) {
                    const std::string line = stdinLine.substr(0, end);
                    stdinLine.erase(0, end + 1);
                    if (line == "q")
                        stopRequested = 1;
                    else
                        receiver.reset(now);
                }
            }
        }
        if (portOpen && ready > 0 && (fds[2].revents & POLLIN)) {
            char bytes[512];
            const ssize_t received = ::read(master, bytes, sizeof bytes);
            // receive returns false when the line is to drop; the events are logged first and the
            // loop ends with exit code 0.
            if (received > 0 && !receiver.receive({bytes, size_t(received)}, now)) {
                events.drain(receiver);
                break; // hang-up: the line drops as if the cable were pulled
            }
        }
        // Checked after reading, so bytes already sent by a program that then closed the port are
        // still handled; each change is reported to the receiver once.
        const bool openNow = isSlaveOpen(master);
        if (openNow != portOpen) {
            portOpen = openNow;
            if (portOpen)
                receiver.portOpened(now);
            else
                receiver.portClosed();
        }
        events.drain(receiver);
        // A wake-up from sleep comes late by tens of microseconds: the last stretch is spun, so
        // that paced bytes leave on wire time.
        if (const auto due = receiver.nextDue(); due && *due - Clock::now() < WakeUpLead) {
            while (Clock::now() < *due) {
            }
        }
        const std::string due = receiver.takeDue(Clock::now());
        // Drained again because taking due bytes can itself produce events.
        events.drain(receiver);
        // Bytes due together leave in one write, as one arrival at the other end; a closed port
        // just loses them.
        if (!due.empty() && ::write(master, due.data(), due.size()) < 0 && errno != EAGAIN &&
            errno != EIO) {
            report("errore di scrittura sullo pseudo-terminale: " + systemReason(errno));
            exitCode = 1;
            break;
        }
    }

    ::close(master);
    // The link is removed on every exit from the loop, by stop, hang-up or error.
    if (!options.linkPath.empty())
        ::unlink(options.linkPath.c_str());
    return exitCode;
}

} // namespace

int main(int argc, char **argv)
{
    // Exit codes: 0 after help or version, 2 for a bad command line, otherwise what run returns, 0
    // when stopped or 1 when it cannot start or go on.
    const k7sim::CommandLine commandLine = k7sim::parseCommandLine(argc, argv);
    switch (commandLine.action) {
    case k7sim::CommandLine::Action::Help:
        std::cout << k7sim::usageText();
        return 0;
    case k7sim::CommandLine::Action::Version:
        std::cout << k7sim::versionLine() << '\n';
        return 0;
    case k7sim::CommandLine::Action::Error:
        report(commandLine.error);
        return 2;
    case k7sim::CommandLine::Action::Run:
        break;
    }
    return run(commandLine.options);
}
