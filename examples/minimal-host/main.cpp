// minimal-host: the smallest HMI host around libvexolan. It opens a serial
// line (or the pseudo-terminal of vexolan-plcsim), polls two screen variables
// of station 1 over Modbus RTU and prints what the driver's image holds:
//
//   holding register 40001   (area 4, address text "0", 1 word)
//   input registers 30001-2  (area 3, address text "0", 2 words)
//
// Usage: minimal-host DEVICE [TRANSACTIONS]   (9600 8N1, 10 transactions)
// Exit status: 0 when both variables were answered at least once, 1 when
// not, 2 for bad arguments or a line that cannot be opened.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vexolan/vexolan.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kResponseTimeoutMs = 500;  // first byte of an answer
constexpr int kByteGapTimeoutMs = 50;    // between bytes of one answer
// 3.5 characters of 11 bits at 9600 baud are 4 ms; the PLC needs this
// silence to tell one request from the next.
constexpr useconds_t kSilentIntervalUs = 5000;

int OpenLine(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        close(fd);
        return -1;
    }
    tcflush(fd, TCIOFLUSH);
    return fd;
}

bool SendAll(int fd, const char* bytes, int length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, static_cast<size_t>(length));
        if (n > 0) {
            bytes += n;
            length -= static_cast<int>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, kResponseTimeoutMs);
        }
    }
    return true;
}

// Collects up to `expected` bytes; stops early when the line stays silent.
// What arrived goes to the driver as it is: a short answer is the driver's
// to judge.
QByteArray Receive(int fd, int expected) {
    QByteArray answer;
    char buffer[256];
    while (answer.size() < expected) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, answer.isEmpty() ? kResponseTimeoutMs : kByteGapTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<int>(n));
    }
    return answer;
}

// A value the PLC never gave is not shown: until its block is answered the
// driver's copy holds zeros that no answer brought.
void PrintWords(const char* name, int areaCode, int count, bool answered) {
    if (!answered) {
        std::printf("%s: not known\n", name);
        return;
    }
    QByteArray out;
    GetRegisterData(QString(), areaCode, QStringLiteral("0"), 1, out, count);
    std::printf("%s:", name);
    for (int i = 0; i < count; ++i) {
        const unsigned low = static_cast<unsigned char>(out[2 * i]);
        const unsigned high = static_cast<unsigned char>(out[2 * i + 1]);
        std::printf(" %u", low | high << 8);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s DEVICE [TRANSACTIONS]\n", argv[0]);
        return 2;
    }
    const int transactions = argc == 3 ? std::atoi(argv[2]) : 10;
    if (transactions < 1) {
        std::fprintf(stderr, "%s: TRANSACTIONS must be a positive number\n", argv[0]);
        return 2;
    }
    const int fd = OpenLine(argv[1]);
    if (fd < 0) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], argv[1], std::strerror(errno));
        return 2;
    }

    // The settings record stays the host's; the driver reads it on every call.
    ComInfo info{};
    info.blockSize = 32;
    info.stationNo = 1;
    info.retryLimit = 2;
    info.frameFormat = kVexolanModbusRtu;
    SetComInfo(&info);

    HostVar setpoint{};
    setpoint.areaCode = kVexolanHoldingRegisters;
    setpoint.addressText = QStringLiteral("0");
    setpoint.count = 1;
    HostVar inputs{};
    inputs.areaCode = kVexolanInputRegisters;
    inputs.addressText = QStringLiteral("0");
    inputs.count = 2;
    ReCreatReadVarList(QList<HostVar*>{&setpoint, &inputs});

    bool answered[6] = {};
    int idle = 0;
    for (int done = 0; done < transactions && idle < 200;) {
        ComFrame* frame = ComCommunication();
        if (frame == nullptr) {  // nothing to send now; a host polls again later
            ++idle;
            usleep(kSilentIntervalUs);
            continue;
        }
        idle = 0;
        // A late answer to an earlier frame must not pass for this one.
        tcflush(fd, TCIFLUSH);
        if (!SendAll(fd, frame->bytes.constData(), frame->length)) {
            std::fprintf(stderr, "%s: write to %s failed: %s\n", argv[0], argv[1],
                         std::strerror(errno));
            return 1;
        }
        const QByteArray answer =
            frame->responseLength > 0 ? Receive(fd, frame->responseLength) : QByteArray();
        const VarRecord* result = DataCom(&answer, answer.size());
        if (result->status != kVexolanRetry) {
            ++done;
            if (result->status == kVexolanAccepted && VexolanAreaElements(result->areaCode) > 0)
                answered[result->areaCode] = true;
            else if (VexolanIsGivenUp(result->status))
                std::fprintf(stderr, "area %d address %d: gave up, code %d\n", result->areaCode,
                             result->address, result->status);
        }
        usleep(kSilentIntervalUs);
    }
    close(fd);

    PrintWords("hr 40001", kVexolanHoldingRegisters, 1, answered[kVexolanHoldingRegisters]);
    PrintWords("ir 30001..30002", kVexolanInputRegisters, 2, answered[kVexolanInputRegisters]);
    return answered[kVexolanHoldingRegisters] && answered[kVexolanInputRegisters] ? 0 : 1;
}
