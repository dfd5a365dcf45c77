// The serial port's settings on a pty this test holds the other end of: a
// rate outside termios' table is set as the number itself, and the tty runs
// at the rate asked for, whichever it is.
#include "link/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "link/custom_speed.h"

namespace {

TEST(SerialPort, RunsAtTheRateAskedForInTheTableOrNot) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string device = ptsname(master);

    // Rates of the table, and rates only the number itself can set.
    for (const int baud : {19200, 115200, 14400, 28800, 76800, 250000, 12345, 50}) {
        SCOPED_TRACE(baud);
        host::SerialPort port(host::LineSettings{device, baud, 'N', 1});
        std::string error;
        ASSERT_TRUE(port.Open(&error)) << error;
        // The pty's two sides share one termios record.
        EXPECT_EQ(host::ReadSpeed(master), baud);
    }
    close(master);
}

}  // namespace
