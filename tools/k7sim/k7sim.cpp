// A K7 receiver on a pseudo-terminal: the program under test opens the slave side.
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
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int MemorySize = 64;
constexpr auto ByteTimeAt2400 = std::chrono::nanoseconds(10'000'000'000LL / 2400); // 10 bits a byte
// Paced, every byte is an arrival of its own: only the last byte of each may be a "K".
const std::string ReadyStream = "\r\nRX-2.1 RESET\r\nMEM 64 OK";
const std::string Noise = std::string("\x00\xff\x13k\x11~\r\n\x8a", 9) + "k7?";
constexpr char WriteAcknowledgement = 'A';
constexpr char DoubleAnswerExtra = '!';
constexpr char TrailingCr = '\r';
constexpr auto WakeUpLead = std::chrono::microseconds(200);
constexpr long OpenCheckInterval = 20'000'000; // nanoseconds

enum class Fault {
    None,
    Noise,
    SilentAfterReady,
    SilentOnWrite,
    DoubleAnswer,
    TrailingCr,
    LateExtra,
    RepeatReady,
    Garbage
};

struct Options {
    std::string linkPath;
    std::string memoryFile;
    bool pacing = true;
    bool quiet = false;
    bool autoReady = true;
    std::chrono::milliseconds readyDelay{200};
    std::chrono::milliseconds answerDelay{0};
    std::chrono::milliseconds readyInterval{
        0}; // repeat of the ready stream until a request; 0: none
    Fault fault = Fault::None;
    int hangupAfter = -1; // requests answered before the line drops; -1: never
};

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t resetRequested = 0;
int wakePipe[2] = {-1, -1};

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

void usage(std::ostream &out)
{
    out << "usage: k7sim [--link PATH] [--memory FILE] [--no-pacing] [--ready-delay MS]\n"
           "             [--ready-interval MS] [--no-auto-ready] [--answer-delay MS] [--quiet]\n"
           "             [--fault "
           "noise|silent-after-ready|silent-on-write|double-answer|trailing-cr|\n"
           "                      late-extra|repeat-ready|garbage|hangup-after=N]\n"
           "Prints the device path to open on the first line of standard output.\n"
           "Each time the program opens the port, the ready stream follows after the ready delay\n"
           "(default 200 ms) unless --no-auto-ready, and every --ready-interval MS after that\n"
           "until the program sends a request.\n"
           "A line on standard input, or SIGUSR1, presses RESET (\"q\" quits).\n";
}

std::optional<Options> parseArguments(int argc, char **argv)
{
    Options options;
    const auto number = [](const std::string &text) -> std::optional<int> {
        char *end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || value < 0 || value > 1'000'000)
            return std::nullopt;
        return int(value);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (argument == "--help" || argument == "-h") {
            usage(std::cout);
            std::exit(0);
        } else if (argument == "--no-pacing") {
            options.pacing = false;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--no-auto-ready") {
            options.autoReady = false;
        } else if (argument == "--link" || argument == "--memory") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            (argument == "--link" ? options.linkPath : options.memoryFile) = *text;
        } else if (argument == "--ready-delay" || argument == "--answer-delay" ||
                   argument == "--ready-interval") {
            const auto text = value();
            const auto ms = text ? number(*text) : std::nullopt;
            if (!ms)
                return std::nullopt;
            (argument == "--ready-delay"    ? options.readyDelay
             : argument == "--answer-delay" ? options.answerDelay
                                            : options.readyInterval) =
                std::chrono::milliseconds(*ms);
        } else if (argument == "--fault") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            if (*text == "noise")
                options.fault = Fault::Noise;
            else if (*text == "silent-after-ready")
                options.fault = Fault::SilentAfterReady;
            else if (*text == "silent-on-write")
                options.fault = Fault::SilentOnWrite;
            else if (*text == "double-answer")
                options.fault = Fault::DoubleAnswer;
            else if (*text == "trailing-cr")
                options.fault = Fault::TrailingCr;
            else if (*text == "late-extra")
                options.fault = Fault::LateExtra;
            else if (*text == "repeat-ready")
                options.fault = Fault::RepeatReady;
            else if (*text == "garbage")
                options.fault = Fault::Garbage;
            else if (text->rfind("hangup-after=", 0) == 0) {
                const auto count = number(text->substr(13));
                if (!count)
                    return std::nullopt;
                options.hangupAfter = *count;
            } else
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// A plausible receiver: alarm 30 s, strips 1 to 4096, high tones, end marker "Z".
std::vector<unsigned char> defaultMemory()
{
    std::vector<unsigned char> memory(MemorySize, 0);
    memory[0] = 30;
    memory[4] = 0x00;
    memory[5] = 0x01;
    memory[6] = 0x10;
    memory[7] = 0x00;
    memory[8] = 1;
    memory[63] = 'Z';
    return memory;
}

class Receiver {
public:
    Receiver(Options options, int master)
        : m_options(std::move(options))
        , m_master(master)
        , m_memory(defaultMemory())
    {
    }

    bool loadMemory()
    {
        if (m_options.memoryFile.empty())
            return true;
        std::ifstream file(m_options.memoryFile, std::ios::binary);
        if (!file)
            return true; // created by the first write
        std::vector<char> bytes(MemorySize, 0);
        file.read(bytes.data(), MemorySize);
        std::fill(m_memory.begin(), m_memory.end(), 0);
        std::copy_n(bytes.begin(), file.gcount(), m_memory.begin());
        return true;
    }

    // The program opened or closed the port. Each open is taken as LOAD followed by RESET after
    // the ready delay; what is still queued goes out regardless, and a closed port just loses it.
    void portOpened(bool open, Clock::time_point now)
    {
        log(open ? "port opened" : "port closed");
        if (open && m_options.autoReady) {
            m_silent = false;
            queueReadyStream(now + m_options.readyDelay);
        } else if (!open) {
            m_input.clear();
            m_nextReadyRepeat.reset();
        }
    }

    // RESET: whatever the receiver was doing is dropped and it announces itself.
    void reset(Clock::time_point at)
    {
        m_input.clear();
        m_output.clear();
        m_outputFreeAt = {};
        m_silent = false;
        queueReadyStream(at);
    }

    // Bytes from the program arrive now; with pacing each takes a byte time on the wire, and a
    // request is answered as if heard when its last byte had crossed. False: the line dropped.
    bool receive(const char *bytes, size_t count, Clock::time_point now)
    {
        for (size_t i = 0; i < count; ++i) {
            Clock::time_point heardAt = now;
            if (m_options.pacing) {
                heardAt = std::max(now, m_inputFreeAt) + ByteTimeAt2400;
                m_inputFreeAt = heardAt;
            }
            m_input.push_back(bytes[i]);
            if (!parse(heardAt))
                return false;
        }
        return true;
    }

    // Sends whatever is due; false when the line has failed.
    bool runDue(Clock::time_point now)
    {
        if (m_nextReadyRepeat && *m_nextReadyRepeat <= now) {
            if (m_output.empty())
                queueReadyStream(now);
            else
                m_nextReadyRepeat = now + m_options.readyInterval;
        }
        // Bytes due together leave in one write, as one arrival at the other end.
        std::string due;
        while (!m_output.empty() && m_output.front().at <= now) {
            due += m_output.front().byte;
            m_output.pop_front();
        }
        if (!due.empty()) {
            const ssize_t written = ::write(m_master, due.data(), due.size());
            if (written < 0 && errno != EAGAIN && errno != EIO)
                return false;
        }
        return true;
    }

    std::optional<Clock::time_point> nextDue() const
    {
        std::optional<Clock::time_point> next = m_nextReadyRepeat;
        if (!m_output.empty() && (!next || m_output.front().at < *next))
            next = m_output.front().at;
        return next;
    }

private:
    struct TimedByte {
        Clock::time_point at;
        char byte;
    };

    void queueReadyStream(Clock::time_point at)
    {
        if (m_options.fault == Fault::Noise)
            queueOutput(Noise, at);
        queueOutput(ReadyStream, at);
        if (m_options.fault == Fault::RepeatReady)
            queueOutput(ReadyStream, at);
        log("ready stream queued");
        if (m_options.readyInterval.count() > 0)
            m_nextReadyRepeat = at + m_options.readyInterval;
    }

    bool parse(Clock::time_point now)
    {
        while (!m_input.empty()) {
            const char command = m_input.front();
            const size_t length = command == 'R' ? 2 : command == 'W' ? 3 : 1;
            if (m_input.size() < length)
                return true;
            const std::string message(m_input.begin(), m_input.begin() + long(length));
            m_input.erase(m_input.begin(), m_input.begin() + long(length));
            if (!handle(message, now))
                return false;
        }
        return true;
    }

    bool handle(const std::string &message, Clock::time_point now)
    {
        const Clock::time_point answerAt = now + m_options.answerDelay;
        if (message[0] == 'U' || message[0] == 'R' || message[0] == 'W')
            m_nextReadyRepeat.reset(); // the program has heard the receiver
        switch (message[0]) {
        case 'U':
            log("U");
            if (m_options.fault == Fault::SilentAfterReady)
                m_silent = true;
            return true;
        case 'R': {
            const int address = static_cast<unsigned char>(message[1]);
            if (address >= MemorySize) {
                log("R " + hex(address) + " out of range, ignored");
                return true;
            }
            if (!countRequest())
                return false;
            log("R " + hex(address) + " -> " + hex(m_memory[address]));
            if (m_silent || m_options.fault == Fault::SilentAfterReady)
                return true;
            std::string answer(1, char(m_memory[address]));
            if (m_options.fault == Fault::DoubleAnswer)
                answer += DoubleAnswerExtra;
            else if (m_options.fault == Fault::TrailingCr)
                answer += TrailingCr;
            else if (m_options.fault == Fault::Garbage)
                answer = garbage();
            queueOutput(answer, answerAt);
            if (m_options.fault == Fault::LateExtra) // after a byte time of silence
                queueOutput(std::string(1, DoubleAnswerExtra), lastOutputDue() + ByteTimeAt2400);
            return true;
        }
        case 'W': {
            const int address = static_cast<unsigned char>(message[1]);
            const auto data = static_cast<unsigned char>(message[2]);
            if (address >= MemorySize) {
                log("W " + hex(address) + " out of range, ignored");
                return true;
            }
            if (!countRequest())
                return false;
            log("W " + hex(address) + " := " + hex(data));
            m_memory[address] = data;
            saveMemory();
            if (m_silent || m_options.fault == Fault::SilentAfterReady ||
                m_options.fault == Fault::SilentOnWrite)
                return true;
            queueOutput(m_options.fault == Fault::Garbage ? garbage()
                                                          : std::string(1, WriteAcknowledgement),
                        answerAt);
            return true;
        }
        default:
            log("stray byte " + hex(static_cast<unsigned char>(message[0])));
            return true;
        }
    }

    bool countRequest()
    {
        if (m_options.hangupAfter >= 0 && m_requests >= m_options.hangupAfter) {
            log("hanging up");
            return false;
        }
        ++m_requests;
        return true;
    }

    std::string garbage()
    {
        std::uniform_int_distribution<int> length(1, 4);
        std::uniform_int_distribution<int> value(0, 255);
        std::string bytes(size_t(length(m_random)), '\0');
        for (char &byte : bytes)
            byte = char(value(m_random));
        return bytes;
    }

    void queueOutput(const std::string &bytes, Clock::time_point at)
    {
        for (const char byte : bytes) {
            Clock::time_point due = at;
            if (m_options.pacing) {
                due = std::max(at, m_outputFreeAt) + ByteTimeAt2400;
                m_outputFreeAt = due;
            }
            m_output.push_back({due, byte});
        }
    }

    Clock::time_point lastOutputDue() const
    {
        return m_output.empty() ? Clock::now() : m_output.back().at;
    }

    void saveMemory()
    {
        if (m_options.memoryFile.empty())
            return;
        const std::string temporary = m_options.memoryFile + ".tmp";
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char *>(m_memory.data()), MemorySize);
            if (!file)
                return;
        }
        std::rename(temporary.c_str(), m_options.memoryFile.c_str());
    }

    void log(const std::string &text) const
    {
        if (!m_options.quiet)
            std::cerr << "k7sim: " << text << std::endl;
    }

    static std::string hex(int value)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%02X", value);
        return text;
    }

    Options m_options;
    int m_master;
    std::vector<unsigned char> m_memory;
    std::deque<char> m_input;
    std::deque<TimedByte> m_output;
    Clock::time_point m_inputFreeAt{};
    Clock::time_point m_outputFreeAt{};
    bool m_silent = false;
    std::optional<Clock::time_point> m_nextReadyRepeat;
    int m_requests = 0;
    std::mt19937 m_random{7};
};

bool makeRaw(int fd)
{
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
    if (::lstat(linkPath.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            std::cerr << "k7sim: " << linkPath << " exists and is not a symlink\n";
            return false;
        }
        ::unlink(linkPath.c_str());
    }
    if (::symlink(target.c_str(), linkPath.c_str()) != 0) {
        std::cerr << "k7sim: cannot create " << linkPath << ": " << std::strerror(errno) << '\n';
        return false;
    }
    return true;
}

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

} // namespace

int main(int argc, char **argv)
{
    const auto options = parseArguments(argc, argv);
    if (!options) {
        usage(std::cerr);
        return 2;
    }

#ifdef __linux__
    ::prctl(PR_SET_TIMERSLACK, 1UL); // byte times are 4 ms: the default 50 us slack would show
#endif
    int master = -1;
    int slave = -1;
    char slaveName[256] = {};
    if (::openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        std::cerr << "k7sim: openpty: " << std::strerror(errno) << '\n';
        return 1;
    }
    // Raw on both sides, so every byte value passes unchanged.
    if (!makeRaw(slave) || !makeRaw(master)) {
        std::cerr << "k7sim: cannot set the pseudo-terminal raw: " << std::strerror(errno) << '\n';
        return 1;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);

    if (!options->linkPath.empty() && !createLink(options->linkPath, slaveName))
        return 1;

    if (::pipe(wakePipe) != 0)
        return 1;
    ::fcntl(wakePipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(wakePipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGUSR1, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);

    // Our own slave descriptor is closed: a hang-up on the master then tells whether the program
    // has the port open, and each open brings a ready stream, as RESET pressed after LOAD would.
    ::close(slave);
    std::cout << slaveName << std::endl;

    Receiver receiver(*options, master);
    receiver.loadMemory();

    bool portOpen = false;
    bool stdinOpen = true;
    std::string stdinLine;
    int exitCode = 0;
    while (!stopRequested) {
        const Clock::time_point before = Clock::now();
        if (resetRequested) {
            resetRequested = 0;
            receiver.reset(before);
        }
        // While nobody has the port open the master reports a hang-up at once: look every so often.
        std::optional<timespec> timeout = untilDue(receiver.nextDue(), before);
        if (!portOpen && (!timeout || timeout->tv_sec > 0 || timeout->tv_nsec > OpenCheckInterval))
            timeout = timespec{0, OpenCheckInterval};
        pollfd fds[3] = {
            {wakePipe[0], POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}, {master, POLLIN, 0}};
        const int ready = ::ppoll(fds, portOpen ? 3 : 2, timeout ? &*timeout : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            exitCode = 1;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            char drained[64];
            while (::read(wakePipe[0], drained, sizeof drained) > 0) {
            }
        }
        if (stdinOpen && ready > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            char bytes[256];
            const ssize_t received = ::read(0, bytes, sizeof bytes);
            if (received <= 0) {
                stdinOpen = false;
            } else {
                stdinLine.append(bytes, size_t(received));
                size_t end;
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
            if (received > 0 && !receiver.receive(bytes, size_t(received), now))
                break; // hang-up: the line drops as if the cable were pulled
        }
        const bool openNow = isSlaveOpen(master);
        if (openNow != portOpen) {
            portOpen = openNow;
            receiver.portOpened(portOpen, now);
        }
        // A wake-up from sleep comes late by tens of microseconds: the last stretch is spun, so
        // that paced bytes leave on wire time.
        if (const auto due = receiver.nextDue(); due && *due - Clock::now() < WakeUpLead) {
            while (Clock::now() < *due) {
            }
        }
        if (!receiver.runDue(Clock::now()))
            break; // the line failed
    }

    ::close(master);
    if (!options->linkPath.empty())
        ::unlink(options->linkPath.c_str());
    return exitCode;
}
