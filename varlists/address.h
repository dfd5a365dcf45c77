// The PLC address rule: address text to a bit or word offset.
#ifndef VEXOLAN_VARLISTS_ADDRESS_H
#define VEXOLAN_VARLISTS_ADDRESS_H

#include <QtCore/QString>
#include <cstdint>

namespace vexolan::lists {

// Bit areas (area codes 0, 1, 2 as unsigned numbers) take "byte.bit" and give
// byte * 8 + bit, -1 without a "."; every other code takes a byte number and
// gives the word offset (number / 2, toward zero). Numbers parse as
// QString::toInt in base 10 does; a text that does not parse counts as 0.
// A negative result means an invalid address.
int32_t ConvertPlcAddress(int32_t areaCode, const QString& text);

}  // namespace vexolan::lists

#endif  // VEXOLAN_VARLISTS_ADDRESS_H
