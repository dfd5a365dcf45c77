#include "view/http/http_access.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <random>

#include "input/number_text.h"

namespace host {
namespace http {
namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ParsePort(const std::string& text, int* port) {
    return ParseWholeIn(text, 0, 65535, port);
}

bool IsLoopbackHost(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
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

// "name:port" or "[v6]:port" into its parts; the port is required.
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
    if (colon == std::string::npos || text.find(':') != colon) return false;
    *host = text.substr(0, colon);
    *port = text.substr(colon + 1);
    return true;
}

std::string CookieValue(const std::string& cookies, const std::string& name) {
    size_t at = 0;
    while (at < cookies.size()) {
        size_t end = cookies.find(';', at);
        if (end == std::string::npos) end = cookies.size();
        size_t start = at;
        while (start < end && cookies[start] == ' ') ++start;
        const std::string pair = cookies.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.compare(0, eq, name) == 0) return pair.substr(eq + 1);
        at = end + 1;
    }
    return {};
}

}  // namespace

bool ParseListenAddress(const std::string& text, ListenAddress* out, std::string* why) {
    ListenAddress parsed;
    std::string host, port;
    if (text.find(':') == std::string::npos) {
        port = text;
    } else if (!SplitHostPort(text, &host, &port)) {
        *why = "'" + text + "' is not ADDRESS:PORT";
        return false;
    }
    if (!ParsePort(port, &parsed.port)) {
        *why = "'" + port + "' is not a port (0 to 65535)";
        return false;
    }
    if (host.empty()) host = "127.0.0.1";
    if (Lower(host) == "localhost") host = "127.0.0.1";
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) != 1 && inet_pton(AF_INET6, host.c_str(), &v6) != 1) {
        *why =
            "'" + host + "' is not a numeric address (use 127.0.0.1, 0.0.0.0 or the bench's own)";
        return false;
    }
    parsed.host = host;
    parsed.loopback = IsLoopbackHost(host);
    *out = parsed;
    return true;
}

std::string NewToken() {
    std::random_device random;
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        uint32_t word = random();
        for (int j = 0; j < 8; ++j) {
            token += digits[word & 0xF];
            word >>= 4;
        }
    }
    return token;
}

bool SameToken(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string TokenOf(const RequestView& request) {
    if (!request.tokenHeader.empty()) return request.tokenHeader;
    if (!request.tokenQuery.empty()) return request.tokenQuery;
    return CookieValue(request.cookie, kTokenCookie);
}

Verdict CheckAccess(const AccessPolicy& policy, const RequestView& request) {
    if (policy.listen.loopback) {
        // A page elsewhere can point a host name of its own at 127.0.0.1;
        // only the names of the loopback itself reach the view.
        std::string host, port;
        int number = -1;
        if (!SplitHostPort(request.hostHeader, &host, &port) || !ParsePort(port, &number) ||
            number != policy.port || !(Lower(host) == "localhost" || IsLoopbackHost(host))) {
            return {421,
                    "this browser view answers only to 127.0.0.1:" + std::to_string(policy.port) +
                        " or localhost:" + std::to_string(policy.port)};
        }
    }
    if (policy.requireToken && !SameToken(TokenOf(request), policy.token)) {
        return {401,
                "a token is required: open the address vexolan-host printed at start, or "
                "send the X-Vexolan-Token header"};
    }
    return {};
}

Verdict CheckChange(const AccessPolicy& policy, const RequestView& request) {
    Verdict access = CheckAccess(policy, request);
    if (!access.allowed()) return access;
    if (request.method != "POST") return {405, "changes are POST requests"};
    const std::string type = Lower(request.contentType);
    const std::string media = type.substr(0, type.find(';'));
    if (media != "application/json") {
        return {415, "the body must be JSON (Content-Type: application/json)"};
    }
    if (request.origin.empty()) {
        return {403,
                "an Origin header is required for changes (the page's own address, here "
                "http://" +
                    request.hostHeader + ")"};
    }
    if (request.origin != "http://" + request.hostHeader) {
        return {403, "origin " + request.origin + " is not this browser view (http://" +
                         request.hostHeader + ")"};
    }
    return {};
}

}  // namespace http
}  // namespace host
