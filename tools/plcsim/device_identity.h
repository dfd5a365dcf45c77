// Read device identification (function 43, MEI type 14), which libmodbus
// leaves to the server: the basic objects of the simulator, vendor name,
// product code and revision, in one answer. Report server id (function 17)
// is libmodbus's own answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plcsim {

// A Modbus request of function 43 (any MEI type).
bool IsEncapsulated(const uint8_t* req, size_t n);

// The answer to it, check included: the objects asked for, or an exception
// reply (1 for another MEI type, 3 for a read code other than 1..4, 2 for
// an object that an individual read names and the device lacks).
std::vector<uint8_t> DeviceIdentification(const uint8_t* req, size_t n);

}  // namespace plcsim
