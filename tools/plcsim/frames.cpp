#include "frames.h"

namespace plcsim {
namespace {

bool CrcValid(const uint8_t* f, size_t n) {
    return n >= 4 && tools::ModbusCrcClosesFrame(f, n);
}

bool PrivateValid(const uint8_t* f, size_t n) {
    return n >= kPrivateMinimum && f[0] == static_cast<uint8_t>(n) && Sum8(f, n - 1) == f[n - 1];
}

// Whether the request length fits what its function code announces, for the
// functions whose length is fixed by the request itself.
bool ModbusLengthFits(const uint8_t* f, size_t n) {
    switch (f[1]) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            return n == 8;
        case 15:
        case 16:
            return n >= 9 && n == 9u + f[6];
        default:
            return true;  // left to libmodbus to answer or refuse
    }
}

}  // namespace

uint8_t Sum8(const uint8_t* data, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += data[i];
    return static_cast<uint8_t>(sum);
}

FrameKind Classify(const uint8_t* f, size_t n) {
    const bool modbus = CrcValid(f, n) && ModbusLengthFits(f, n);
    // A private frame can end in bytes that happen to form a valid CRC (one
    // in 65536); the length check above makes a clash with a real Modbus
    // request far rarer still, so a frame valid both ways counts as Modbus.
    if (modbus) return FrameKind::Modbus;
    if (PrivateValid(f, n)) return FrameKind::Private;
    return FrameKind::Malformed;
}

}  // namespace plcsim
