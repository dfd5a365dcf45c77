// Who may use the browser view. The page can write to a PLC, so the server
// binds to the loopback unless told otherwise, asks for a random token on
// any other address, and takes changes only as POSTs with a JSON body from
// a page of its own origin: another web page open in the same browser can
// neither read the view through a rebound host name nor make it write.
#ifndef VEXOLAN_HOST_HTTP_HTTP_ACCESS_H
#define VEXOLAN_HOST_HTTP_HTTP_ACCESS_H

#include <string>

#include "input/endpoints.h"

namespace host {
namespace http {

// 128 random bits as 32 hex digits.
std::string NewToken();
// Compares in time independent of where the two differ.
bool SameToken(const std::string& a, const std::string& b);

struct AccessPolicy {
    ListenAddress listen;
    int port = 0;  // the port really bound
    bool requireToken = false;
    std::string token;
    bool writesAllowed = false;
};

// The parts of a request the checks look at.
struct RequestView {
    std::string method;
    std::string hostHeader;
    std::string origin;       // empty when absent
    std::string contentType;  // empty when absent
    std::string tokenHeader;  // X-Vexolan-Token
    std::string tokenQuery;   // ?token=
    std::string cookie;       // the whole Cookie header
};

struct Verdict {
    int status = 0;  // 0: allowed; else the 4xx to answer with
    std::string message;
    bool allowed() const { return status == 0; }
};

constexpr const char* kTokenHeader = "X-Vexolan-Token";
constexpr const char* kTokenCookie = "vexolan_token";

// Any request: the Host header names this server (on the loopback) and the
// token is there when one is required.
Verdict CheckAccess(const AccessPolicy& policy, const RequestView& request);
// A request that changes something: on top of CheckAccess, a POST with a
// JSON body and an Origin equal to this server's.
Verdict CheckChange(const AccessPolicy& policy, const RequestView& request);

// The token a request carries, from the header, the address or the cookie.
std::string TokenOf(const RequestView& request);

}  // namespace http
}  // namespace host

#endif  // VEXOLAN_HOST_HTTP_HTTP_ACCESS_H
