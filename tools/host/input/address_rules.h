// The address rules the host holds PLC addresses to before the driver sees
// them. The driver turns any text into some number; the operator must learn
// at once when an address means something else than it seems to.
//
//   areas 0, 1, 2 (bits):  ADDRESS "byte.bit" (bit 0..7), COUNT in bits
//   areas 3, 4, 5 (words): ADDRESS an even byte number (word = byte / 2),
//                          COUNT in words
// In Modbus RTU frames every area sits at a reference number base (40001 for
// the first holding register) and the wire address is that base plus the
// offset, a 16-bit field: an area ends where the wire address would pass
// 65535.
#ifndef VEXOLAN_HOST_ADDRESS_RULES_H
#define VEXOLAN_HOST_ADDRESS_RULES_H

#include <QtCore/QString>
#include <cstdint>
#include <string>

#include "input/protocol_address.h"
#include "vexolan/vexolan.h"

namespace host {

// The settings a variable or request is held to.
struct RequestRules {
    int station = 1;                             // --station
    bool multiStation = false;                   // each variable and request names its own station
    bool modbus = true;                          // Modbus RTU frames: wire addresses stop at 65535
    int blockSize = 32;                          // words, or bytes of bits, a request carries
    Addressing addressing = Addressing::Driver;  // how addresses are typed and shown
};

// A whole number from 0 that fits an int, as number_text.h reads it.
bool ParseNonNegative(const QString& text, int* value);

// The address of a bit or word offset as the driver reads it: "byte.bit",
// or the even byte number, in decimal whatever form the operator typed.
QString AddressText(int area, int offset);

// Checks an address text against the area's form and bounds and gives its
// bit or word offset. An odd byte number in a word area is refused: it
// would silently mean the word below it.
bool ParseAddress(int area, const QString& text, int* offset, std::string* why);

// ParseAddress, or ParseProtocolAddress with --protocol-addresses.
bool ParseAddressAs(Addressing addressing, int area, const QString& text, int* offset,
                    std::string* why);

// The address the operator reads for element `offset`: the driver's address
// text, or the protocol address.
QString ShownAddress(Addressing addressing, int area, int offset);

// Checks that `count` elements from `offset` stay inside the area.
bool CheckExtent(int area, int offset, int count, std::string* why);
// CheckExtent, or with --protocol-addresses also that the elements do not
// run past protocol address 65535 back to 0 (CheckProtocolSpan as for a
// write), said in protocol addresses.
bool CheckExtentAs(Addressing addressing, int area, int offset, int count, std::string* why);

// In Modbus frames: checks that every wire address of the elements stays at
// or below 65535, with the valid range of the area in `why` when not.
// Bit reads go out in whole bytes, so a read is checked to the end of its
// last byte. Writes use the area's write base, which differs for areas 2
// and 5.
bool CheckWireRange(int area, int offset, int count, bool write, std::string* why);

// In Modbus frames, the check of the run's addressing: CheckWireRange, or
// CheckProtocolSpan with --protocol-addresses. Private frames have no wire
// address to check.
bool CheckWireSpan(const RequestRules& rules, int area, int offset, int count, bool write,
                   std::string* why);

// In Modbus frames: the address field a read of the element at `offset`
// carries, which is also its reference number (area 4 offset 100: 40101);
// -1 for an area that is not one.
int64_t ReadWireAddress(int area, int offset);

// One line of advice when the text looks like a reference number of the
// area's table ("40001" in area 4), naming the address to use; else empty.
std::string ReferenceNumberHint(int area, const QString& text);

// The station a read or write goes to: in single-station mode it must be
// the --station one; a read of station 0 is refused (a broadcast has no
// answer). `station` -1 means the --station value.
bool CheckStation(const RequestRules& rules, int station, bool read, std::string* why);

}  // namespace host

#endif  // VEXOLAN_HOST_ADDRESS_RULES_H
