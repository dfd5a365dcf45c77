// The browser view's HTTP server: the page, the dygraphs library from the
// system, and the JSON API with its event stream. It runs on threads of its
// own and reaches the link only through ViewSource and the EventRing, whose
// calls copy state under short locks, so a slow or stuck browser holds up
// neither a frame on the line nor another page.
#ifndef VEXOLAN_HOST_HTTP_VIEW_SERVER_H
#define VEXOLAN_HOST_HTTP_VIEW_SERVER_H

#include <atomic>
#include <memory>
#include <string>

#include "view/http/http_access.h"
#include "view/http/http_server.h"

namespace host {
namespace http {

class ViewSource;
class EventRing;

struct ServerSettings {
    ListenAddress listen;
    bool writesAllowed = false;
    // Required whenever the address is not the loopback, whatever this says.
    bool requireToken = false;
    std::string token;        // empty: a new one when a token is required
    std::string dygraphsDir;  // empty: where Debian's libjs-dygraphs puts it
    // Every open page holds a stream and its thread; a team's browser views
    // fit, and a flood is answered 503.
    int maxStreams = 32;
    int streamPeriodMs = 250;
    ConnectionLimits limits;
    std::string run;  // the run's id; empty: a new one
};

class ViewServer {
  public:
    ViewServer(ViewSource& source, EventRing& events, ServerSettings settings);
    ~ViewServer();  // stops
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Binds and starts serving; false with `error` when the address cannot be bound.
    bool Start(std::string* error);
    void Stop();

    int port() const { return policy_.port; }
    const std::string& token() const { return policy_.token; }
    const std::string& run() const { return settings_.run; }
    // The address to open, with the token when one is required.
    std::string Url() const;

  private:
    struct Impl;

    ViewSource& source_;
    EventRing& events_;
    ServerSettings settings_;
    AccessPolicy policy_;
    std::unique_ptr<Impl> impl_;
    bool started_ = false;
};

}  // namespace http
}  // namespace host

#endif  // VEXOLAN_HOST_HTTP_VIEW_SERVER_H
