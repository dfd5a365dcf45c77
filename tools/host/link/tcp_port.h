// RTU frames over a TCP connection, as serial device servers and gateways
// carry them: the same bytes, time-outs and silent interval as on the serial
// line behind the gateway, whose speed still sets the wire time.
#ifndef VEXOLAN_HOST_TCP_PORT_H
#define VEXOLAN_HOST_TCP_PORT_H

#include <string>

#include "link/stream_port.h"

namespace host {

class TcpPort : public StreamPort {
  public:
    // `host` is a name or a numeric address (IPv6 without brackets), `port`
    // the service in decimal digits. `stop` ends a connect that is still
    // waiting. `carrier` leads the link's name in status lines and messages.
    TcpPort(std::string host, std::string port, double charUs, const StopSignal& stop,
            std::string carrier = "tcp")
        : StreamPort(charUs),
          host_(std::move(host)),
          port_(std::move(port)),
          stop_(stop),
          carrier_(std::move(carrier)) {}
    ~TcpPort() override { Close(); }

    std::string Describe() const override;

  private:
    int OpenDescriptor(std::string* error) override;
    long WriteSome(int fd, const char* bytes, size_t n) override;
    const char* HungUp() const override { return "the server closed the connection"; }

    std::string host_;
    std::string port_;
    const StopSignal& stop_;
    std::string carrier_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_TCP_PORT_H
