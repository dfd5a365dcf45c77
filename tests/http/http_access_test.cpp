// The checks every request to the browser view passes.
#include "view/http/http_access.h"

#include <gtest/gtest.h>

namespace {

using host::http::AccessPolicy;
using host::http::CheckAccess;
using host::http::CheckChange;
using host::http::RequestView;

// Sets only the port and relies on the policy's defaults for the rest: a loopback listener that
// asks for no token. The token test below has to change both.
AccessPolicy Loopback() {
    AccessPolicy p;
    p.port = 8080;
    return p;
}

// Fills just what CheckChange is tested on here; the token fields and the cookie stay empty.
RequestView Post(const char* host, const char* origin, const char* type) {
    RequestView r;
    r.method = "POST";
    r.hostHeader = host;
    r.origin = origin;
    r.contentType = type;
    return r;
}

// On port 80 a browser leaves the port out of the Host it sends.
TEST(AccessTest, LoopbackAnswersOnlyToItsOwnNames) {
    struct Row {
        int port;
        const char* host;
        int status;
    } rows[] = {
        {8080, "127.0.0.1:8080", 0},
        {8080, "localhost:8080", 0},
        {8080, "LocalHost:8080", 0},
        {8080, "[::1]:8080", 0},
        {8080, "127.0.0.1:8081", 421},
        {8080, "evil.example:8080", 421},
        {8080, "127.0.0.1", 421},
        {8080, "", 421},
        {80, "127.0.0.1", 0},
        {80, "localhost", 0},
        {80, "[::1]", 0},
        {80, "127.0.0.1:80", 0},
        {80, "evil.example", 421},
        {80, "127.0.0.1:8080", 421},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.port) + " " + row.host);
        AccessPolicy p = Loopback();
        p.port = row.port;
        RequestView r;
        r.method = "GET";
        r.hostHeader = row.host;
        EXPECT_EQ(CheckAccess(p, r).status, row.status);
    }
}

// A wrong content type gives 415 and a wrong or missing origin 403. The type is compared without
// case and without its parameters, while the origin has to match in scheme, host and port.
TEST(AccessTest, ChangesNeedPostJsonAndTheirOwnOrigin) {
    const AccessPolicy p = Loopback();
    struct Row {
        const char* name;
        RequestView request;
        int status;
    } rows[] = {
        {"good", Post("127.0.0.1:8080", "http://127.0.0.1:8080", "application/json"), 0},
        {"charset",
         Post("127.0.0.1:8080", "http://127.0.0.1:8080", "Application/JSON; charset=utf-8"), 0},
        {"form post",
         Post("127.0.0.1:8080", "http://127.0.0.1:8080", "application/x-www-form-urlencoded"), 415},
        {"text plain", Post("127.0.0.1:8080", "http://127.0.0.1:8080", "text/plain"), 415},
        {"no type", Post("127.0.0.1:8080", "http://127.0.0.1:8080", ""), 415},
        {"no origin", Post("127.0.0.1:8080", "", "application/json"), 403},
        {"other site", Post("127.0.0.1:8080", "http://evil.example", "application/json"), 403},
        {"other port", Post("127.0.0.1:8080", "http://127.0.0.1:9090", "application/json"), 403},
        {"https origin", Post("127.0.0.1:8080", "https://127.0.0.1:8080", "application/json"), 403},
        {"null origin", Post("127.0.0.1:8080", "null", "application/json"), 403},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CheckChange(p, row.request).status, row.status);
    }
    // Starts from the row that passes, so the method alone can cause the 405; that row has to stay
    // first in the table.
    RequestView get = rows[0].request;
    get.method = "GET";
    EXPECT_EQ(CheckChange(p, get).status, 405);
}

// One request is used throughout, and each source is cleared before the next is tried, so every
// pass rests on a single source.
TEST(AccessTest, TokenFromHeaderAddressOrCookie) {
    AccessPolicy p;
    p.listen.host = "0.0.0.0";
    p.listen.loopback = false;
    p.port = 8080;
    p.requireToken = true;
    p.token = "0123456789abcdef0123456789abcdef";
    RequestView r;
    r.method = "GET";
    // A listener that is not on loopback takes this name as Host, so the statuses below depend on
    // the token alone.
    r.hostHeader = "bench.local:8080";
    EXPECT_EQ(CheckAccess(p, r).status, 401);
    // Same length as the token and different only in the last character, so comparing the length
    // or the beginning would not be enough.
    r.tokenHeader = "0123456789abcdef0123456789abcdee";
    EXPECT_EQ(CheckAccess(p, r).status, 401);
    r.tokenHeader = p.token;
    EXPECT_EQ(CheckAccess(p, r).status, 0);
    r.tokenHeader.clear();
    r.tokenQuery = p.token;
    EXPECT_EQ(CheckAccess(p, r).status, 0);
    r.tokenQuery.clear();
    // The token's cookie comes second, so the header has to be split into its cookies.
    r.cookie = "theme=dark; vexolan_token=" + p.token;
    EXPECT_EQ(CheckAccess(p, r).status, 0);
    // An empty value counts as no token, and the header and the query are empty by now too.
    r.cookie = "vexolan_token=";
    EXPECT_EQ(CheckAccess(p, r).status, 401);
}

TEST(AccessTest, TokensAreFreshAndLongEnough) {
    const std::string a = host::http::NewToken();
    const std::string b = host::http::NewToken();
    // 32 hex digits stand for 16 bytes.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    // npos means that no character falls outside the lower-case hex digits.
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
