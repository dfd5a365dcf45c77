/*
 * Turns a typed PLC address into an element offset, a bit or word index within its area, and back
 * into text. That offset, with a count, is what the extent and wire checks work on. ParseAddress
 * holds an address to the area's bounds only; whether a count fits and whether the wire address
 * stays in range are separate calls. ParseAddressAs, ShownAddress, CheckExtentAs and CheckWireSpan
 * choose between the driver's form and protocol addresses.
 */
#include "input/address_rules.h"

#include <QtCore/QStringList>
#include <cstdint>

#include "input/number_text.h"

namespace host {
namespace {

constexpr int64_t kLastWireAddress = 65535;

std::string BitText(int64_t bit) {
    return std::to_string(bit / 8) + "." + std::to_string(bit % 8);
}

}  // namespace

bool ParseNonNegative(const QString& text, int* value) {
    return ParseWholeIn(text, 0, INT32_MAX, value);
}

QString AddressText(int area, int offset) {
    if (VexolanIsBitArea(area)) return QStringLiteral("%1.%2").arg(offset / 8).arg(offset % 8);
    // Widened before doubling: an offset from 1073741824 up would overflow an int.
    return QString::number(2 * int64_t{offset});
}

bool ParseAddress(int area, const QString& text, int* offset, std::string* why) {
    if (area < 0 || area > 5) {
        *why = "area " + std::to_string(area) + " is not an area code (0..5)";
        return false;
    }
    // Worked out up front because several refusals below append it. An address that parses gets no
    // hint, even when it also falls in the reference number range.
    const std::string hint = ReferenceNumberHint(area, text);
    const std::string withHint = hint.empty() ? "" : "; " + hint;
    if (VexolanIsBitArea(area)) {
        const QStringList parts = text.split('.');
        int byte = 0;
        int bit = 0;
        // The size test comes first, as the two parts may be read only when both exist. "12.3"
        // gives offset 12 * 8 + 3 = 99; "12" has one part and is refused.
        if (parts.size() != 2 || !ParseNonNegative(parts[0], &byte) ||
            !ParseNonNegative(parts[1], &bit)) {
            *why = "bit area " + std::to_string(area) + " needs the address as byte.bit, not '" +
                   text.toStdString() + "'" + withHint;
            return false;
        }
        // Without this limit "1.9" would become offset 17, which is bit 2.1.
        if (bit > 7) {
            *why =
                "bit number " + std::to_string(bit) + " in '" + text.toStdString() + "' is above 7";
            return false;
        }
        if (byte >= kVexolanBitAreaBytes) {
            *why = "byte " + std::to_string(byte) + " lies beyond the bit area (bytes 0.." +
                   std::to_string(kVexolanBitAreaBytes - 1) + ")";
            return false;
        }
        *offset = byte * 8 + bit;
        return true;
    }
    int byteNumber = 0;
    if (!ParseNonNegative(text, &byteNumber)) {
        *why = "word area " + std::to_string(area) + " needs the address as a byte number, not '" +
               text.toStdString() + "'";
        return false;
    }
    if (byteNumber % 2 != 0) {
        *why = "byte number " + std::to_string(byteNumber) + " is odd; word area " +
               std::to_string(area) + " takes even byte numbers (word = byte / 2)" + withHint;
        return false;
    }
    // Compared in words, while the message gives the limit as the last even byte number.
    if (byteNumber / 2 >= kVexolanWordAreaWords) {
        *why = "byte number " + std::to_string(byteNumber) + " lies beyond the word area (0.." +
               std::to_string(2 * kVexolanWordAreaWords - 2) + ")" + withHint;
        return false;
    }
    *offset = byteNumber / 2;
    return true;
}

bool ParseAddressAs(Addressing addressing, int area, const QString& text, int* offset,
                    std::string* why) {
    return addressing == Addressing::Protocol ? ParseProtocolAddress(area, text, offset, why)
                                              : ParseAddress(area, text, offset, why);
}

QString ShownAddress(Addressing addressing, int area, int offset) {
    return addressing == Addressing::Protocol ? QString::number(ProtocolAddressOf(area, offset))
                                              : AddressText(area, offset);
}

bool CheckExtent(int area, int offset, int count, std::string* why) {
    const int64_t limit = VexolanAreaElements(area);
    if (count < 1) {
        *why = "count must be at least 1";
        return false;
    }
    // Summed in 64 bits, so a large offset and count cannot wrap round and seem to fit.
    if (int64_t{offset} + count > limit) {
        *why =
            "count " + std::to_string(count) + " runs past the end of area " + std::to_string(area);
        return false;
    }
    return true;
}

bool CheckExtentAs(Addressing addressing, int area, int offset, int count, std::string* why) {
    // A count below 1 goes to CheckExtent in both forms, which gives the message for it, so
    // CheckProtocolSpan is called from here with at least one element.
    if (addressing == Addressing::Driver || count < 1) return CheckExtent(area, offset, count, why);
    return CheckProtocolSpan(area, offset, count, true, why);
}

bool CheckWireRange(int area, int offset, int count, bool write, std::string* why) {
    if (area < 0 || area > 5) return false;
    const VexolanAreaWire areaWire = VexolanAreaWireOf(area);
    const int64_t base = write ? areaWire.writeBase : areaWire.readBase;
    int64_t last = int64_t{offset} + count - 1;  // last element
    // Counted in offsets, not wire addresses: reads of area 4, with base 40001, end at word 25534,
    // shown as byte number 51068.
    int64_t lastValid = kLastWireAddress - base;
    // A read of 6 bits from offset 3 ends at bit 8, which lies in byte 1, so it is checked up to
    // bit 15.
    if (VexolanIsBitArea(area) && !write) {
        // Bit reads ask for whole bytes.
        last = (last / 8) * 8 + 7;
        // Only a byte that fits whole counts, so the limit drops to the end of the last such byte:
        // a last valid bit of 20 becomes 15, since byte 2 would need bits up to 23.
        lastValid = (lastValid + 1) / 8 * 8 - 1;
    }
    if (last <= lastValid) return true;
    const std::string wire = std::to_string(base) + ".." + std::to_string(kLastWireAddress);
    const std::string range = VexolanIsBitArea(area)
                                  ? "0.0.." + BitText(lastValid)
                                  : "byte numbers 0.." + std::to_string(2 * lastValid);
    *why = std::string(offset > lastValid ? "the address" : "the variable's end") +
           " passes the last wire address 65535: area " + std::to_string(area) +
           (write ? " writes" : " reads") + " wire addresses " + wire + ", addresses " + range;
    return false;
}

bool CheckWireSpan(const RequestRules& rules, int area, int offset, int count, bool write,
                   std::string* why) {
    if (!rules.modbus) return true;
    return rules.addressing == Addressing::Protocol
               ? CheckProtocolSpan(area, offset, count, write, why)
               : CheckWireRange(area, offset, count, write, why);
}

int64_t ReadWireAddress(int area, int offset) {
    if (area < 0 || area > 5) return -1;
    return int64_t{VexolanAreaWireOf(area).readBase} + offset;
}

std::string ReferenceNumberHint(int area, const QString& text) {
    if (area < 0 || area > 5 || area == 1) return "";
    int number = 0;
    if (!ParseNonNegative(text, &number)) return "";
    // The table an area reads and the first reference number of that table.
    const int base = VexolanAreaWireOf(area).readBase;
    // Rounds the base down to its ten-thousand and takes 9999 numbers from there: base 40001 gives
    // 40001 to 49999. Text "40101" is then element 100, which is byte number 200 in area 4.
    const int table = base / 10000 * 10000 + 1;
    if (number < base || number > table + 9998) return "";
    const int64_t element = number - base;
    const std::string use = VexolanIsBitArea(area) ? BitText(element) : std::to_string(2 * element);
    return "'" + text.toStdString() + "' looks like a reference number; the driver adds " +
           std::to_string(base) + " itself, so reference " + text.toStdString() + " is address " +
           use + " in area " + std::to_string(area);
}

bool CheckStation(const RequestRules& rules, int station, bool read, std::string* why) {
    // Resolved first, so the run's own station passes the single-station test, yet a read is still
    // refused when that station is 0.
    const int s = station < 0 ? rules.station : station;
    if (!rules.multiStation && s != rules.station) {
        *why = "station " + std::to_string(s) + " is not the run's station " +
               std::to_string(rules.station) + "; use --multi-station, or --station " +
               std::to_string(s);
        return false;
    }
    if (read && s == 0) {
        *why =
            "station 0 is the broadcast address and never answers; a read needs a station "
            "1..255";
        return false;
    }
    return true;
}

}  // namespace host
