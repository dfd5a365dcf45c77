// The serial line: a tty (or pty) in raw mode, optionally in the kernel's
// RS-485 mode, and the line's timing.
#ifndef VEXOLAN_HOST_SERIAL_PORT_H
#define VEXOLAN_HOST_SERIAL_PORT_H

#include <array>
#include <cstdint>
#include <string>

#include "link/stream_port.h"

namespace host {

struct LineSettings {
    std::string device;
    int baud = 19200;
    char parity = 'E';  // N, E or O
    int stopBits = 1;
    // The kernel's RS-485 mode: RTS raised while sending, with delays
    // before and after (whole milliseconds in the kernel).
    bool rs485 = false;
    int rtsBeforeUs = 0;
    int rtsAfterUs = 0;
};

// Character time of the line: start bit, 8 data bits, parity, stop bits.
double CharTimeUs(const LineSettings& line);
// Modbus RTU silent interval: 3.5 characters, fixed at 1750 us above 19200 baud.
int64_t DefaultSilenceUs(const LineSettings& line);
// The end of an answer: 1.5 characters of silence, but at least 2 ms, as the
// kernel and USB adapters hand bytes over in bursts.
int64_t DefaultGapUs(const LineSettings& line);

class SerialPort : public StreamPort {
  public:
    explicit SerialPort(LineSettings line) : StreamPort(CharTimeUs(line)), line_(std::move(line)) {}
    ~SerialPort() override { Close(); }

    std::string Describe() const override { return line_.device; }
    const LineSettings& line() const { return line_; }

  private:
    int OpenDescriptor(std::string* error) override;
    void BeforeClose(int fd) override;
    void FlushInput(int fd) override;
    bool EnterRs485(int fd, std::string* error);

    LineSettings line_;
    // What RS-485 mode was before we changed it, to put back on close.
    bool restoreRs485_ = false;
    std::array<uint32_t, 8> savedRs485_{};
};

}  // namespace host

#endif  // VEXOLAN_HOST_SERIAL_PORT_H
