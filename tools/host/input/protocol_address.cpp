#include "input/protocol_address.h"

#include <algorithm>
#include <map>
#include <utility>

#include "input/number_text.h"
#include "vexolan/vexolan.h"

namespace host {
namespace {

constexpr int64_t kAddresses = 65536;  // a 16-bit address field

int64_t Base(int area, bool write) {
    const VexolanAreaWire wire = VexolanAreaWireOf(area);
    return write ? wire.writeBase : wire.readBase;
}

int64_t Wrapped(int64_t value) {
    return ((value % kAddresses) + kAddresses) % kAddresses;
}

const char* TableName(int area) {
    switch (area) {
        case kVexolanInputBits:
            return "discrete input";
        case kVexolanCoils:
            return "coil";
        case kVexolanInputRegisters:
            return "input register";
        default:
            return "holding register";
    }
}

// What a bit read asks for: whole bytes from the byte of the first bit.
struct Extent {
    int64_t first;
    int64_t last;
};
Extent RequestExtent(int area, int offset, int count, bool write) {
    Extent e{offset, int64_t{offset} + count - 1};
    if (VexolanIsBitArea(area) && !write) {
        e.first = e.first / 8 * 8;
        e.last = e.last / 8 * 8 + 7;
    }
    return e;
}

}  // namespace

int ProtocolElement(int area, int protocol) {
    return static_cast<int>(Wrapped(int64_t{protocol} - Base(area, false)));
}

int ProtocolAddressOf(int area, int offset) {
    return static_cast<int>(Wrapped(Base(area, false) + offset));
}

bool ParseProtocolAddress(int area, const QString& text, int* offset, std::string* why) {
    if (area == kVexolanUpperBits || area == kVexolanUpperRegisters) {
        *why = "area " + std::to_string(area) +
               " reads one table and writes another, which one protocol address cannot name; "
               "with --protocol-addresses use areas 0 and 1 (discrete inputs, coils) or 3 and 4 "
               "(input and holding registers)";
        return false;
    }
    if (area < 0 || area > 5) {
        *why = "area " + std::to_string(area) + " is not an area code (0..5)";
        return false;
    }
    int protocol = 0;
    if (!ParseWholeIn(text, 0, static_cast<int>(kAddresses - 1), &protocol)) {
        *why = "'" + text.toStdString() + "' is not a " + TableName(area) +
               " number 0..65535 (--protocol-addresses counts from 0, as on the wire)";
        return false;
    }
    *offset = ProtocolElement(area, protocol);
    return true;
}

std::string ProtocolReferenceHint(int area, const QString& text) {
    // The tables whose reference numbers have five digits of their own.
    int first = 0;
    if (area == kVexolanInputBits) first = 10001;
    if (area == kVexolanInputRegisters) first = 30001;
    if (area == kVexolanHoldingRegisters) first = 40001;
    int number = 0;
    if (first == 0 || !ParseWholeIn(text, first, first + 9998, &number)) return "";
    return "'" + text.toStdString() + "' is " + TableName(area) + " " + text.toStdString() +
           " counted from 0; if it is a reference number (counted from " + std::to_string(first) +
           "), the protocol address is " + std::to_string(number - first);
}

bool CheckProtocolSpan(int area, int offset, int count, bool write, std::string* why) {
    if (area < 0 || area > 5) return false;
    const int first = ProtocolAddressOf(area, offset);
    const std::string table = TableName(area);
    if (int64_t{offset} + count > VexolanAreaElements(area)) {
        // Element numbers wrap where the area's base is reached again.
        *why = table + "s " + std::to_string(first) + ".." +
               std::to_string(Wrapped(int64_t{first} + count - 1)) +
               " run past the driver's last element of area " + std::to_string(area) +
               " (protocol address " + std::to_string(Wrapped(Base(area, false) - 1)) +
               "); start a second variable or request at " +
               std::to_string(Wrapped(Base(area, false)));
        return false;
    }
    const Extent e = RequestExtent(area, offset, count, write);
    const int64_t wireFirst = Wrapped(Base(area, write) + e.first);
    if (wireFirst + (e.last - e.first) < kAddresses) return true;
    *why = table + "s " + std::to_string(first) + ".." +
           std::to_string(Wrapped(int64_t{first} + count - 1)) + " go out in a request from " +
           std::to_string(wireFirst) + " that would run past 65535 back to 0";
    if (e.first != offset || e.last != int64_t{offset} + count - 1) {
        *why += " (bits are read in whole bytes from the first bit of a byte, 65529 the last: " +
                table + "s 65529..65535 and 0 cannot be read)";
    }
    return false;
}

bool CheckProtocolBlocks(const std::vector<ProtocolSpan>& spans, int blockSize, std::string* why) {
    // Per area and station: the variable that ends last below protocol
    // address 0's element, and the one whose first request ends first above.
    struct Sides {
        const ProtocolSpan* below = nullptr;
        const ProtocolSpan* above = nullptr;
        int64_t belowEnd = 0;
        int64_t aboveEnd = 0;
    };
    std::map<std::pair<int, int>, Sides> groups;
    for (const ProtocolSpan& s : spans) {
        const bool bits = VexolanIsBitArea(s.area);
        const int64_t limit = bits ? 8 * int64_t{blockSize} : blockSize;
        const int64_t zero = ProtocolElement(s.area, 0);
        Sides& g = groups[{s.area, s.station}];
        if (s.offset < zero) {
            const int64_t end = int64_t{s.offset} + s.count;
            if (g.below == nullptr || end > g.belowEnd) {
                g.below = &s;
                g.belowEnd = end;
            }
        } else {
            const int64_t end = int64_t{s.offset} + std::min<int64_t>(s.count, limit);
            if (g.above == nullptr || end < g.aboveEnd) {
                g.above = &s;
                g.aboveEnd = end;
            }
        }
    }
    for (const auto& [key, g] : groups) {
        if (g.below == nullptr || g.above == nullptr) continue;
        const int area = key.first;
        const int64_t unit = VexolanIsBitArea(area) ? 8 : 1;
        // The block holding the variable below starts at or before the
        // start of its last byte or word.
        const int64_t span = g.aboveEnd - (g.belowEnd - 1) / unit * unit;
        const int64_t limit = unit * blockSize;
        if (span > limit) continue;
        const int64_t fits = (span - 1) / unit;  // the largest block size that keeps them apart
        *why = "lines " + std::to_string(g.below->line) + " and " + std::to_string(g.above->line) +
               ": " + TableName(area) + "s " +
               std::to_string(ProtocolAddressOf(area, g.below->offset)) + " and " +
               std::to_string(ProtocolAddressOf(area, g.above->offset)) + " of station " +
               std::to_string(key.second) + " lie within one block (--block-size " +
               std::to_string(blockSize) +
               ") of each other across 65535 to 0, so the driver may read them in one request "
               "that runs past 65535; " +
               (fits >= 1 ? "poll them with --block-size " + std::to_string(fits) +
                                " or less, or in separate runs"
                          : std::string("poll them in separate runs"));
        return false;
    }
    return true;
}

}  // namespace host
