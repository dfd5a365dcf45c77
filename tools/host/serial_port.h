// The serial line: a tty (or pty) in raw mode, written whole and read with a
// response time-out and an inter-character gap, and the line's timing.
#ifndef VEXOLAN_HOST_SERIAL_PORT_H
#define VEXOLAN_HOST_SERIAL_PORT_H

#include <QtCore/QByteArray>
#include <cstdint>
#include <functional>
#include <string>

#include "link_port.h"

namespace host {

struct LineSettings {
    std::string device;
    int baud = 19200;
    char parity = 'E';  // N, E or O
    int stopBits = 1;
};

// Rates termios can set on a Linux tty.
bool IsStandardBaud(int baud);

// Character time of the line: start bit, 8 data bits, parity, stop bits.
double CharTimeUs(const LineSettings& line);
// Modbus RTU silent interval: 3.5 characters, fixed at 1750 us above 19200 baud.
int64_t DefaultSilenceUs(const LineSettings& line);
// The end of an answer: 1.5 characters of silence, but at least 2 ms, as the
// kernel and USB adapters hand bytes over in bursts.
int64_t DefaultGapUs(const LineSettings& line);

class SerialPort : public LinkPort {
  public:
    explicit SerialPort(LineSettings line) : line_(std::move(line)) {}
    ~SerialPort() override { Close(); }

    bool Open(std::string* error) override;
    void Close() override;
    bool isOpen() const override { return fd_ >= 0; }
    const std::string& lastError() const override { return lastError_; }
    std::string Describe() const override { return line_.device; }
    const LineSettings& line() const { return line_; }

    void DiscardInput() override;
    IoResult Send(const QByteArray& bytes, const StopSignal& stop) override;
    IoResult Receive(int expected, int64_t firstByteUs, int64_t gapUs, QByteArray* out,
                     int64_t* lastByteUs, const StopSignal& stop,
                     const std::function<bool(const QByteArray&)>& complete) override;

  private:
    IoResult Fail(const std::string& what);

    LineSettings line_;
    int fd_ = -1;
    std::string lastError_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_SERIAL_PORT_H
