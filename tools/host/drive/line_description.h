// The line a run drives, as the screen, the start line and the browser view
// name it: the device or address, and its settings in one phrase.
#ifndef VEXOLAN_HOST_LINE_DESCRIPTION_H
#define VEXOLAN_HOST_LINE_DESCRIPTION_H

#include <string>

namespace host {

class LinkPort;
struct Options;

struct LineDescription {
    std::string device;
    std::string settings;  // "19200 8E1, Modbus RTU, station 1"
};

// The options' line on `port`.
LineDescription DescribeLine(const Options& options, const LinkPort& port);

}  // namespace host

#endif  // VEXOLAN_HOST_LINE_DESCRIPTION_H
