// The private-link side: requests carry the driver's area code, address and
// count as they are; the simulated PLC maps them onto the same Modbus tables
// (with the same 1-based reference bases the Modbus frames use), so a value
// written one way reads back the other way.
//
// Request: [len][hostKey][accessKind][originTag][station][area hi][area lo]
//          [address 4 BE][count 2 BE][aux1 4 BE][aux2 4 BE][data n][sum8]
// Read reply:  [station][0x41][n mod 256][n data bytes][CRC lo][CRC hi]
// Write reply: [station][0x42][area low 8][0][n hi][n lo][CRC lo][CRC hi]
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "holes.h"
#include "memory.h"

namespace plcsim {

struct PrivateRequest {
    uint8_t accessKind = 0;
    uint8_t station = 0;
    uint16_t area = 0;
    uint32_t address = 0;
    uint16_t count = 0;
    const uint8_t* data = nullptr;
    size_t dataLength = 0;
};

constexpr uint8_t kPrivateRead = 0;
constexpr uint8_t kPrivateWrite = 1;

// `frame` must have passed Classify as private; it stays referenced.
PrivateRequest ParsePrivate(const uint8_t* frame, size_t n);

// The reply for a served station (executing a write); empty for an access
// kind that is neither read nor write.
std::vector<uint8_t> AnswerPrivate(const PrivateRequest& req, Station& station);

// The cells a read or write reaches, from the reference base on; none for
// an area code other than 0 to 5 or another access kind.
std::optional<Reach> PrivateReach(const PrivateRequest& req);

// Station 0: a write reaches every station that has all its cells; nothing
// is answered.
void BroadcastPrivate(const PrivateRequest& req, Memory& memory, const Holes& holes);

}  // namespace plcsim
