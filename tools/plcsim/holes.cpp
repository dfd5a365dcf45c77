#include "holes.h"

namespace plcsim {
namespace {

constexpr uint32_t kCells = 65536;

uint32_t Be16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}

// Whether [first, first + count) meets [hole.from, hole.to], all below 65536.
bool Overlaps(uint32_t first, uint32_t count, const Hole& hole) {
    return count > 0 && first <= hole.to && hole.from < first + count;
}

}  // namespace

std::vector<Reach> ModbusReach(const uint8_t* f, size_t n) {
    // Station, function, then the fields; the CRC closes every frame.
    if (n < 8) return {};
    const uint32_t address = Be16(f + 2);
    const uint32_t quantity = Be16(f + 4);
    switch (f[1]) {
        case 1:
        case 15:
            return {{Table::Coil, address, quantity}};
        case 2:
            return {{Table::DiscreteInput, address, quantity}};
        case 3:
        case 16:
            return {{Table::HoldingRegister, address, quantity}};
        case 4:
            return {{Table::InputRegister, address, quantity}};
        case 5:
            return {{Table::Coil, address, 1}};
        case 6:
        case 22:
            return {{Table::HoldingRegister, address, 1}};
        case 23:
            // Read/write multiple: the read range, then the write range.
            if (n < 10) return {};
            return {{Table::HoldingRegister, address, quantity},
                    {Table::HoldingRegister, Be16(f + 6), Be16(f + 8)}};
        default:
            return {};
    }
}

bool Holes::Touches(int station, const Reach& reach) const {
    // A run past 65535 goes on at 0, as the private link's addresses do.
    const uint32_t count = reach.count < kCells ? reach.count : kCells;
    const uint32_t first = reach.first % kCells;
    const uint32_t head = count < kCells - first ? count : kCells - first;
    for (const Hole& h : holes_) {
        if (h.table != reach.table || (h.station && *h.station != station)) continue;
        if (Overlaps(first, head, h) || Overlaps(0, count - head, h)) return true;
    }
    return false;
}

bool Holes::Touches(int station, const std::vector<Reach>& reaches) const {
    for (const Reach& r : reaches)
        if (Touches(station, r)) return true;
    return false;
}

}  // namespace plcsim
