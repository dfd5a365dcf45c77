// Telling the two request formats apart. A request is the run of bytes
// between two silences on the line; a Modbus RTU request ends in a valid
// CRC-16, a private-link request starts with its length (modulo 256) and ends
// in an additive 8-bit checksum.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/modbus_crc.h"

namespace plcsim {

using tools::ModbusCrc16;
// Low 8 bits of the arithmetic sum of the bytes.
uint8_t Sum8(const uint8_t* data, size_t n);

enum class FrameKind { Modbus, Private, Malformed };

FrameKind Classify(const uint8_t* frame, size_t n);

constexpr size_t kPrivateHeader = 21;  // bytes before the write data
constexpr size_t kPrivateMinimum = kPrivateHeader + 1;

}  // namespace plcsim
