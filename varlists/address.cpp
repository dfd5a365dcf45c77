#include "varlists/address.h"

#include "varlists/wrap.h"

int32_t ConvertPlcAddress(int32_t areaCode, const QString& text) {
    if (static_cast<uint32_t>(areaCode) > 2) return text.toInt(nullptr, 10) / 2;
    const int dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0) return -1;
    // Split at every "." keeping empty parts: part 0 is the byte, part 1 the
    // bit (not limited to 0..7), further parts are ignored.
    const int nextDot = text.indexOf(QLatin1Char('.'), dot + 1);
    const int bitLength = nextDot < 0 ? -1 : nextDot - dot - 1;
    const int byte = text.leftRef(dot).toInt(nullptr, 10);
    const int bit = text.midRef(dot + 1, bitLength).toInt(nullptr, 10);
    return Wrap32(int64_t{byte} * 8 + bit);
}
