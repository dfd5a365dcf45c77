/*
 * Takes the device text from the port and builds the settings phrase from the options alone.
 */
#include "drive/line_description.h"

#include "input/options.h"
#include "link/link_port.h"

namespace host {

LineDescription DescribeLine(const Options& o, const LinkPort& port) {
    const char parity[2] = {o.parity, 0};
    // The 8 data bits are fixed text; privateFormat outranks modbusTcp when both are set, and
    // multiStation leaves the station number out.
    return {port.Describe(),
            std::to_string(o.baud) + " 8" + parity + std::to_string(o.stopBits) + ", " +
                (o.privateFormat ? "private frames"
                 : o.modbusTcp   ? "Modbus TCP"
                                 : "Modbus RTU") +
                ", " + (o.multiStation ? "multi-station" : "station " + std::to_string(o.station))};
}

}  // namespace host
