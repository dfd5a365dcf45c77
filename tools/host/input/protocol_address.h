// Protocol addresses (--protocol-addresses): the device's own numbers of its
// coils, discrete inputs, input registers and holding registers, counted
// from 0 as a request's address field carries them, as a device's register
// map and mbpoll -0 give them.
//
// The driver puts the area's reference base plus the element number into
// that 16-bit field, low 16 bits kept. So every field value is reached by
// one element number: protocol address p of an area with base b is element
// (p - b) mod 65536 (holding register 0 is word 25535, input register 0 word
// 35535, coil 0 bit 65535, discrete input 0 bit 55535). The driver is
// handed those element numbers and is unchanged.
//
// Areas 2 and 5 read one table and write another (discrete inputs from
// 10065 and coils from 65, input registers from 30017 and holding registers
// from 40017): one protocol address cannot name both, and areas 0, 1, 3 and
// 4 already reach every address of the four tables, so those two areas are
// refused in this mode.
#ifndef VEXOLAN_HOST_PROTOCOL_ADDRESS_H
#define VEXOLAN_HOST_PROTOCOL_ADDRESS_H

#include <QtCore/QString>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// How the operator's addresses read: the driver's address texts
// ("byte.bit", even byte numbers), or protocol addresses.
enum class Addressing { Driver, Protocol };

// The element number of protocol address `protocol` (0..65535) of `area`.
int ProtocolElement(int area, int protocol);
// The protocol address of element `offset` of `area`: what the request's
// address field carries for it.
int ProtocolAddressOf(int area, int offset);

// A protocol address of an area this mode allows, as a plain number
// 0..65535; false with `why` otherwise.
bool ParseProtocolAddress(int area, const QString& text, int* offset, std::string* why);

// Checks that `count` elements from element `offset` go out in requests
// whose addresses do not run past 65535 back to 0, and that they lie in
// the driver's area in one piece. Bit reads go out in whole bytes, so a read
// is checked from the start of its first byte to the end of its last.
bool CheckProtocolSpan(int area, int offset, int count, bool write, std::string* why);

// One line of advice when a protocol address looks like a 1-based
// reference number of the area's table ("40001" in area 4, counted from 1
// in many manuals), naming the protocol address it would be; else empty.
std::string ProtocolReferenceHint(int area, const QString& text);

// One area's variable of a whole file, for the check that no two of them
// are merged by the driver into one block across 65535 to 0.
struct ProtocolSpan {
    int area = 0;
    int station = 0;
    int offset = 0;
    int count = 0;
    int line = 0;
};

// The driver merges neighbouring variables of an area and station into one
// block, gaps included, while the block spans at most `blockSize` words (or
// 8 * blockSize bits from a byte boundary). Two variables on the two sides
// of protocol address 0 that close together may become one request that
// runs past 65535 back to 0, which a device refuses or reads elsewhere. The
// check is on the safe side: it refuses every pair the driver might merge,
// with `why` naming both lines.
bool CheckProtocolBlocks(const std::vector<ProtocolSpan>& spans, int blockSize, std::string* why);

}  // namespace host

#endif  // VEXOLAN_HOST_PROTOCOL_ADDRESS_H
