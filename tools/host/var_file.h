// The screen variables of a run, read from a text file, and the address
// rules the host holds PLC addresses to before the driver sees them.
//
// File format, one variable a line:  NAME AREA ADDRESS COUNT [STATION]
//   AREA     0, 1, 2 bit areas:  ADDRESS "byte.bit" (bit 0..7), COUNT in bits
//            3, 4, 5 word areas: ADDRESS a byte number (word = byte / 2), COUNT in words
//   STATION  1..255, only used in multi-station mode; default: --station
// '#' starts a comment; blank lines are ignored.
#ifndef VEXOLAN_HOST_VAR_FILE_H
#define VEXOLAN_HOST_VAR_FILE_H

#include <QtCore/QString>
#include <string>
#include <vector>

namespace host {

constexpr int kBitAreaBytes = 8193;
constexpr int kWordAreaWords = 65536;

constexpr bool IsBitArea(int area) {
    return area >= 0 && area <= 2;
}

struct ScreenVar {
    QString name;
    int area = 0;
    QString addressText;
    int offset = 0;  // bit number (byte * 8 + bit) or word number
    int count = 0;   // bits or words
    int station = 1;
    int line = 0;  // in the variable file
};

// Checks an address text against the area's form and bounds and gives its
// bit or word offset. Stricter than the driver's own conversion, which turns
// any text into some number.
bool ParseAddress(int area, const QString& text, int* offset, std::string* why);

// Checks that `count` elements from `offset` stay inside the area.
bool CheckExtent(int area, int offset, int count, std::string* why);

// Reads the variable file. On failure `error` reads "FILE:LINE: what".
bool ReadVarFile(const std::string& path, int defaultStation, std::vector<ScreenVar>* vars,
                 std::string* error);

}  // namespace host

#endif  // VEXOLAN_HOST_VAR_FILE_H
