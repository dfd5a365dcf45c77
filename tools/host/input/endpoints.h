// Where the tool connects and where it listens, as a person types them:
// the TCP address of a device server or Modbus TCP device (--tcp,
// --modbus-tcp) and the browser view's own address (--http). The command
// line reads them once; the ports and the view take the parsed values.
#ifndef VEXOLAN_HOST_ENDPOINTS_H
#define VEXOLAN_HOST_ENDPOINTS_H

#include <string>

namespace host {

struct TcpAddress {
    std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
    std::string port;  // 1..65535, as decimal digits
};

// HOST:PORT, or [IPv6]:PORT; false with `why` set when it is neither.
bool ParseTcpAddress(const std::string& text, TcpAddress* address, std::string* why);

// Modbus TCP's own port, which a device listens on unless told otherwise.
inline constexpr int kModbusTcpPort = 502;

// As ParseTcpAddress, and HOST or [IPv6] alone means port 502. A serial
// device server (--tcp) has no such port, so there the port stays required.
bool ParseModbusTcpAddress(const std::string& text, TcpAddress* address, std::string* why);

struct ListenAddress {
    std::string host = "127.0.0.1";  // numeric, IPv6 without brackets
    int port = 0;                    // 0: any free port
    bool loopback = true;
};

// "8080", ":8080", "127.0.0.1:8080", "localhost:8080", "0.0.0.0:8080", "[::1]:8080".
// No host means the loopback. Host names other than localhost are refused:
// the address to bind to must be unambiguous.
bool ParseListenAddress(const std::string& text, ListenAddress* out, std::string* why);

// "name:port" or "[v6]:port" into its parts; the port is required.
bool SplitHostPort(const std::string& text, std::string* host, std::string* port);
// A numeric address of the loopback: 127.x.y.z or ::1.
bool IsLoopbackHost(const std::string& host);

}  // namespace host

#endif  // VEXOLAN_HOST_ENDPOINTS_H
