// A serial rate that termios' table has no code for (14400, 28800, 76800,
// 250000 ...), set as the number itself: Linux's termios2 with BOTHER. Kept
// in a file of its own, as the kernel's termios records cannot share a file
// with the C library's.
#ifndef VEXOLAN_HOST_CUSTOM_SPEED_H
#define VEXOLAN_HOST_CUSTOM_SPEED_H

#include <string>

namespace host {

// Sets both directions of the tty `fd` to `baud` and reads the rate back.
// The driver of an adapter may round a rate to one its clock can make; a
// rate it rounds by more than 2 % (about what a character's stop bit can
// take up) or refuses is an error, with `why` naming the rate it gives.
bool SetCustomSpeed(int fd, int baud, std::string* why);

// The output rate the tty runs at, as the kernel reports it; 0 when it
// cannot be read.
int ReadSpeed(int fd);

}  // namespace host

#endif  // VEXOLAN_HOST_CUSTOM_SPEED_H
