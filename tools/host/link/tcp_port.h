// RTU frames over a TCP connection, as serial device servers and gateways
// carry them: the same bytes, time-outs and silent interval as on the serial
// line behind the gateway, whose speed still sets the wire time.
#ifndef VEXOLAN_HOST_TCP_PORT_H
#define VEXOLAN_HOST_TCP_PORT_H

#include <string>

#include "link/stream_port.h"

namespace host {

struct TcpAddress {
    std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
    std::string port;  // 1..65535, as digits
};

// HOST:PORT, or [IPv6]:PORT; false with `why` set when it is neither.
bool ParseTcpAddress(const std::string& text, TcpAddress* address, std::string* why);

class TcpPort : public StreamPort {
  public:
    // `stop` ends a connect that is still waiting. `carrier` leads the
    // link's name in status lines and messages.
    TcpPort(TcpAddress address, double charUs, const StopSignal& stop, std::string carrier = "tcp")
        : StreamPort(charUs),
          address_(std::move(address)),
          stop_(stop),
          carrier_(std::move(carrier)) {}
    ~TcpPort() override { Close(); }

    std::string Describe() const override;

  private:
    int OpenDescriptor(std::string* error) override;
    long WriteSome(int fd, const char* bytes, size_t n) override;
    const char* HungUp() const override { return "the server closed the connection"; }

    TcpAddress address_;
    const StopSignal& stop_;
    std::string carrier_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_TCP_PORT_H
