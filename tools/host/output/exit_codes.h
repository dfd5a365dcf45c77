// What the exit status of vexolan-host says: one code for each kind of
// outcome, as the help lists them.
#ifndef VEXOLAN_HOST_EXIT_CODES_H
#define VEXOLAN_HOST_EXIT_CODES_H

namespace host {

constexpr int kExitOk = 0;
// Transactions given up (unless --allow-giveups), a write not confirmed or
// refused; a station scan that no station answered.
constexpr int kExitFailures = 1;
// The command line is refused (an option, a --write or --read-once).
constexpr int kExitUsage = 2;
// Something named could not be used: the library, the device, the variable
// file or the --events file could not be opened, the --http address taken.
constexpr int kExitSetup = 3;
// A line of the variable file is refused; the message names FILE:LINE.
constexpr int kExitVarLine = 4;

}  // namespace host

#endif  // VEXOLAN_HOST_EXIT_CODES_H
