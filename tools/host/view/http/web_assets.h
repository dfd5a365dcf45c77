// The browser view's page, compiled into the tool from tools/host/view/web/ so the
// installed binary needs no web root. Requests are looked up by exact path:
// nothing a request names ever reaches the file system.
#ifndef VEXOLAN_HOST_HTTP_WEB_ASSETS_H
#define VEXOLAN_HOST_HTTP_WEB_ASSETS_H

#include <cstddef>
#include <string>

namespace host {
namespace http {

struct WebAsset {
    const char* path;  // "/index.html"
    const char* contentType;
    const unsigned char* data;
    size_t size;
};

// nullptr when no page file has that path.
const WebAsset* FindWebAsset(const std::string& path);

}  // namespace http
}  // namespace host

#endif  // VEXOLAN_HOST_HTTP_WEB_ASSETS_H
