// Holes in a station's memory map: wire addresses the station does not have.
// A real PLC refuses any request that touches one with exception 2 (illegal
// data address) and executes nothing of it, even when the rest of the range
// exists; a master that merges neighbouring blocks across such a gap meets
// exactly that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "memory.h"

namespace plcsim {

// One range FROM..TO (both included) of a table; no station means every
// station lacks it.
struct Hole {
    std::optional<int> station;
    Table table = Table::HoldingRegister;
    uint16_t from = 0;
    uint16_t to = 0;
};

// A run of cells a request reaches: `count` cells of `table` from `first`,
// counted on past 65535 (a caller that wraps splits the run itself).
struct Reach {
    Table table;
    uint32_t first;
    uint32_t count;
};

// What a well-formed Modbus request reads or writes; empty for a function
// that reaches no table or a frame too short for its fields.
std::vector<Reach> ModbusReach(const uint8_t* frame, size_t n);

class Holes {
  public:
    explicit Holes(std::vector<Hole> holes) : holes_(std::move(holes)) {}

    bool empty() const { return holes_.empty(); }
    // Whether any cell of `reach`, taken modulo 65536, lies in a hole of
    // `station`.
    bool Touches(int station, const Reach& reach) const;
    bool Touches(int station, const std::vector<Reach>& reaches) const;

  private:
    std::vector<Hole> holes_;
};

}  // namespace plcsim
