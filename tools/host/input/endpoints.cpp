#include "input/endpoints.h"

#include <arpa/inet.h>

#include <cctype>

#include "input/number_text.h"

namespace host {
namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool ParseTcpAddress(const std::string& text, TcpAddress* address, std::string* why) {
    // The last colon starts the port, since a bracketed IPv6 host holds colons of its own. An
    // unbracketed host that still holds one is refused below: in "::1:502" the port cannot be told
    // from the address.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        *why = "'" + text + "' is not HOST:PORT";
        return false;
    }
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        *why = "'" + text + "': write an IPv6 address in brackets, [ADDRESS]:PORT";
        return false;
    }
    if (host.empty()) {
        *why = "'" + text + "' names no host";
        return false;
    }
    int number = 0;
    if (!ParseWholeIn(port, 1, 65535, &number)) {
        *why = "'" + port + "' is not a TCP port (1..65535)";
        return false;
    }
    address->host = host;
    address->port = std::to_string(number);  // the resolver takes the service in decimal
    return true;
}

bool ParseModbusTcpAddress(const std::string& text, TcpAddress* address, std::string* why) {
    const bool bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
    // "plc" and "[::1]" get ":502" added. Empty text goes on unchanged and is refused for want of
    // a port, rather than as a missing host.
    if (bracketed || (!text.empty() && text.find(':') == std::string::npos)) {
        return ParseTcpAddress(text + ":" + std::to_string(kModbusTcpPort), address, why);
    }
    return ParseTcpAddress(text, address, why);
}

bool IsLoopbackHost(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        // s_addr is in network order, so it is swapped before its top byte is compared.
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        static const in6_addr loop = IN6ADDR_LOOPBACK_INIT;
        for (int i = 0; i < 16; ++i) {
            if (v6.s6_addr[i] != loop.s6_addr[i]) return false;
        }
        return true;
    }
    return false;
}

bool SplitHostPort(const std::string& text, std::string* host, std::string* port) {
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        *host = text.substr(1, close - 1);
        *port = text.substr(close + 2);
        return true;
    }
    const size_t colon = text.rfind(':');
    // Two colons without brackets are refused, so a bare "::1" is not split into a host and port
    // 1.
    if (colon == std::string::npos || text.find(':') != colon) return false;
    *host = text.substr(0, colon);
    *port = text.substr(colon + 1);
    return true;
}

bool ParseListenAddress(const std::string& text, ListenAddress* out, std::string* why) {
    ListenAddress parsed;
    std::string host, port;
    if (text.find(':') == std::string::npos) {
        port = text;
    } else if (!SplitHostPort(text, &host, &port)) {
        *why = "'" + text + "' is not ADDRESS:PORT";
        return false;
    }
    if (!ParseWholeIn(port, 0, 65535, &parsed.port)) {
        *why = "'" + port + "' is not a port (0 to 65535)";
        return false;
    }
    if (host.empty()) host = "127.0.0.1";
    // Replaced before the check below, because inet_pton takes no names; IsLoopbackHost would not
    // know the name either.
    if (Lower(host) == "localhost") host = "127.0.0.1";
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) != 1 && inet_pton(AF_INET6, host.c_str(), &v6) != 1) {
        *why = "'" + host +
               "' is not a numeric address (use 127.0.0.1, 0.0.0.0 or this machine's own)";
        return false;
    }
    parsed.host = host;
    parsed.loopback = IsLoopbackHost(host);
    *out = parsed;
    return true;
}

}  // namespace host
