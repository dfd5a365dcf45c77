/*
 * Decides whether a request may be served: an empty Verdict lets it through, and a refusal carries
 * its HTTP status and message. CheckChange runs CheckAccess first and then adds the rules for
 * requests that change something, so a change must pass both. Nothing here keeps state between
 * calls; the policy and the request come from the caller.
 */
#include "view/http/http_access.h"

#include <cctype>
#include <cstdint>
#include <random>

#include "input/endpoints.h"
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

std::string CookieValue(const std::string& cookies, const std::string& name) {
    size_t at = 0;
    while (at < cookies.size()) {
        size_t end = cookies.find(';', at);
        if (end == std::string::npos) end = cookies.size();
        size_t start = at;
        while (start < end && cookies[start] == ' ') ++start;
        const std::string pair = cookies.substr(start, end - start);
        const size_t eq = pair.find('=');
        // The whole name must match, and the first equals sign splits the pair: for the name tok,
        // "a=1; tok=x=y" gives x=y, while tokens=1 is passed over.
        if (eq != std::string::npos && pair.compare(0, eq, name) == 0) return pair.substr(eq + 1);
        at = end + 1;
    }
    return {};
}

}  // namespace

std::string NewToken() {
    std::random_device random;
    static const char digits[] = "0123456789abcdef";
    std::string token;
    // Four 32-bit words of eight hex digits each give 32 characters, lowest digit first:
    // 0x1234ABCD is written dcba4321.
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
    // An empty token matches nothing, so a policy that requires a token but holds an empty one
    // refuses every request.
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    // Goes through all the characters without stopping at the first difference, so the time taken
    // does not tell how much of a guess was right.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string TokenOf(const RequestView& request) {
    // The first source that is not empty decides; a wrong header is not made good by a right
    // cookie.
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
        if (!SplitHostPort(request.hostHeader, &host, &port)) {
            // A browser leaves the default port out of the Host it sends.
            host = request.hostHeader;
            // An IPv6 literal such as [::1] loses its brackets before the loopback test.
            if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
                host = host.substr(1, host.size() - 2);
            }
            port = "80";
        }
        if (!ParsePort(port, &number) || number != policy.port ||
            !(Lower(host) == "localhost" || IsLoopbackHost(host))) {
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
    // Parameters are cut off, so "application/json; charset=utf-8" passes.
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
