// The serial port's settings on a pty this test holds the other end of: a
// rate the tty has no code for is refused at opening, so the line never
// runs at a speed other than the one asked for.
#include "link/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

TEST(SerialPort, OpensOnlyAtARateTheTtyCanBeSetTo) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string device = ptsname(master);

    struct Case {
        int baud;
        bool opens;
    };
    for (const Case c :
         {Case{19200, true}, Case{115200, true}, Case{12345, false}, Case{14400, false}}) {
        SCOPED_TRACE(c.baud);
        host::SerialPort port(host::LineSettings{device, c.baud, 'N', 1});
        std::string error;
        EXPECT_EQ(port.Open(&error), c.opens) << error;
        EXPECT_EQ(port.isOpen(), c.opens);
        if (!c.opens) {
            EXPECT_NE(error.find(std::to_string(c.baud) + " baud"), std::string::npos) << error;
        }
    }
    close(master);
}

}  // namespace
