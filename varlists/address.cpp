#include "varlists/address.h"

#include "core/limits.h"

namespace vexolan::lists {

int32_t ConvertPlcAddress(int32_t areaCode, const QString& text) {
    if (static_cast<uint32_t>(areaCode) > 2) return text.toInt(nullptr, 10) / 2;
    const int dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0) return -1;
    // The text before the first "." is the byte number, the text up to the
    // next "." (or the end) the bit number, not limited to 0..7; whatever
    // follows a second "." is ignored. An empty number counts as 0.
    const int nextDot = text.indexOf(QLatin1Char('.'), dot + 1);
    const int bitLength = nextDot < 0 ? -1 : nextDot - dot - 1;
    const int byte = text.leftRef(dot).toInt(nullptr, 10);
    const int bit = text.midRef(dot + 1, bitLength).toInt(nullptr, 10);
    return Wrap32(int64_t{byte} * 8 + bit);
}

}  // namespace vexolan::lists
