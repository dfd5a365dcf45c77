#include "private_side.h"

#include "frames.h"

namespace plcsim {
namespace {

struct AreaMap {
    Table table;
    uint32_t base;  // 1-based reference number of the area's first cell
};

// Reads and writes of areas 0, 2 and 5 reach different tables: areas 0 and 2
// are read as discrete inputs while area 2 is written as coils, area 5 is
// read from input registers and written to holding registers. The driver's
// header has the same table (kVexolanAreaWire); the simulated PLC keeps its
// own copy on purpose: it is the peer, so a fault in the driver's table
// shows on the bench instead of being repeated by the side that should
// catch it.
constexpr AreaMap kReadMap[] = {
    {Table::DiscreteInput, 10001},   {Table::Coil, 1},
    {Table::DiscreteInput, 10065},   {Table::InputRegister, 30001},
    {Table::HoldingRegister, 40001}, {Table::InputRegister, 30017},
};
constexpr AreaMap kWriteMap[] = {
    {Table::DiscreteInput, 10001},
    {Table::Coil, 1},
    {Table::Coil, 65},
    {Table::InputRegister, 30001},
    {Table::HoldingRegister, 40001},
    {Table::HoldingRegister, 40017},
};

bool ReadMap(uint16_t area, AreaMap& m) {
    if (area > 5) return false;
    m = kReadMap[area];
    return true;
}

bool WriteMap(uint16_t area, AreaMap& m) {
    if (area > 5) return false;
    m = kWriteMap[area];
    return true;
}

bool IsBitArea(uint16_t area) {
    return area <= 2;
}

uint16_t Wire(const PrivateRequest& r, const AreaMap& m, uint32_t index) {
    return static_cast<uint16_t>(r.address + m.base + index);
}

void AppendCrc(std::vector<uint8_t>& out) {
    const uint16_t crc = ModbusCrc16(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
}

std::vector<uint8_t> Read(const PrivateRequest& r, Station& s) {
    const bool bits = IsBitArea(r.area);
    const size_t n = bits ? r.count : 2u * r.count;
    std::vector<uint8_t> out;
    out.reserve(n + 5);
    out.push_back(r.station);
    out.push_back(0x41);
    out.push_back(static_cast<uint8_t>(n));
    AreaMap m;
    if (!ReadMap(r.area, m)) {
        out.resize(out.size() + n, 0);
    } else if (bits) {
        // Each byte carries 8 bits, the lowest address in bit 0.
        for (uint32_t j = 0; j < r.count; ++j) {
            uint8_t byte = 0;
            for (uint32_t k = 0; k < 8; ++k)
                if (s.Get(m.table, Wire(r, m, 8 * j + k)) != 0)
                    byte = static_cast<uint8_t>(byte | (1u << k));
            out.push_back(byte);
        }
    } else {
        for (uint32_t i = 0; i < r.count; ++i) {
            const uint16_t v = s.Get(m.table, Wire(r, m, i));
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v & 0xFF));
        }
    }
    AppendCrc(out);
    return out;
}

// Bit data is one byte per bit (only 1 means on); word data is two bytes per
// word, low byte first. A trailing odd byte of word data is ignored.
void Write(const PrivateRequest& r, Station& s) {
    AreaMap m;
    if (!WriteMap(r.area, m)) return;
    if (IsBitArea(r.area)) {
        for (uint32_t i = 0; i < r.dataLength; ++i)
            s.Set(m.table, Wire(r, m, i), r.data[i] == 1 ? 1 : 0);
    } else {
        for (uint32_t i = 0; 2 * i + 1 < r.dataLength; ++i)
            s.Set(m.table, Wire(r, m, i),
                  static_cast<uint16_t>(r.data[size_t{2} * i] | (r.data[size_t{2} * i + 1] << 8)));
    }
}

std::vector<uint8_t> WriteAck(const PrivateRequest& r) {
    std::vector<uint8_t> out{r.station,
                             0x42,
                             static_cast<uint8_t>(r.area & 0xFF),
                             0,
                             static_cast<uint8_t>((r.dataLength >> 8) & 0xFF),
                             static_cast<uint8_t>(r.dataLength & 0xFF)};
    AppendCrc(out);
    return out;
}

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

PrivateRequest ParsePrivate(const uint8_t* f, size_t n) {
    PrivateRequest r;
    r.accessKind = f[2];
    r.station = f[4];
    r.area = static_cast<uint16_t>((f[5] << 8) | f[6]);
    r.address = Be32(f + 7);
    r.count = static_cast<uint16_t>((f[11] << 8) | f[12]);
    r.data = f + kPrivateHeader;
    r.dataLength = n - kPrivateMinimum;
    return r;
}

std::vector<uint8_t> AnswerPrivate(const PrivateRequest& req, Station& station) {
    switch (req.accessKind) {
        case kPrivateRead:
            return Read(req, station);
        case kPrivateWrite:
            Write(req, station);
            return WriteAck(req);
        default:
            return {};
    }
}

std::optional<Reach> PrivateReach(const PrivateRequest& req) {
    AreaMap m;
    const bool bits = IsBitArea(req.area);
    if (req.accessKind == kPrivateRead && ReadMap(req.area, m)) {
        const uint32_t cells = bits ? 8u * req.count : req.count;
        return Reach{m.table, req.address + m.base, cells};
    }
    if (req.accessKind == kPrivateWrite && WriteMap(req.area, m)) {
        const size_t cells = bits ? req.dataLength : req.dataLength / 2;
        return Reach{m.table, req.address + m.base, static_cast<uint32_t>(cells)};
    }
    return std::nullopt;
}

void BroadcastPrivate(const PrivateRequest& req, Memory& memory, const Holes& holes) {
    if (req.accessKind != kPrivateWrite) return;
    const std::optional<Reach> reach = PrivateReach(req);
    for (Station& s : memory.stations())
        if (!reach || !holes.Touches(s.number(), *reach)) Write(req, s);
}

}  // namespace plcsim
