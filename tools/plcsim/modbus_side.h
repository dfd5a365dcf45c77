// The Modbus RTU side: libmodbus parses each request and builds the reply
// (data, exception codes) from a station's mapping. The reply is not sent
// by libmodbus: its context writes into a pipe, from which the reply is
// taken back so faults and line pacing can be applied before it goes out.
#pragma once

#include <modbus.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "holes.h"
#include "memory.h"

namespace plcsim {

class ModbusSide {
  public:
    ModbusSide();
    ~ModbusSide();
    ModbusSide(const ModbusSide&) = delete;
    ModbusSide& operator=(const ModbusSide&) = delete;

    // The reply to a request for `station`, CRC included; empty when
    // libmodbus sends none.
    std::vector<uint8_t> Reply(const uint8_t* req, size_t n, Station& station);
    // An exception reply (function | 0x80, code) to the request.
    std::vector<uint8_t> Exception(const uint8_t* req, size_t n, int code);
    // A station-0 request: executed by every station that has all the
    // cells it reaches, never answered.
    void Broadcast(const uint8_t* req, size_t n, Memory& memory, const Holes& holes);

  private:
    const uint8_t* Padded(const uint8_t* req, size_t n);
    std::vector<uint8_t> Collect();

    modbus_t* ctx_ = nullptr;
    int pipeRead_ = -1;
    int pipeWrite_ = -1;
    // A request copied into a zeroed buffer larger than any frame, so
    // libmodbus never reads past the received bytes.
    uint8_t request_[2 * MODBUS_MAX_ADU_LENGTH] = {};
};

}  // namespace plcsim
