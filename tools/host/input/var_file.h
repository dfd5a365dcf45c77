// The screen variables of a run, read from a text file.
//
// File format, one variable a line:  NAME AREA ADDRESS COUNT [STATION] [TYPE]
//   AREA     0, 1, 2 bit areas:  ADDRESS "byte.bit" (bit 0..7), COUNT in bits
//            3, 4, 5 word areas: ADDRESS an even byte number (word = byte / 2),
//                                COUNT in words
//   STATION  1..255; in single-station mode it must be --station
//   TYPE     how the words read (see value_types.h); u16 by default. A type
//            name is never a number, so it may follow COUNT directly.
// '#' starts a comment; blank lines are ignored.
#ifndef VEXOLAN_HOST_VAR_FILE_H
#define VEXOLAN_HOST_VAR_FILE_H

#include <QtCore/QString>
#include <string>
#include <vector>

#include "input/address_rules.h"
#include "input/value_types.h"

namespace host {

struct ScreenVar {
    QString name;
    int area = 0;
    QString addressText;   // as the driver reads it
    QString shownAddress;  // as the operator typed it and reads it: ShownAddress
    int offset = 0;        // bit number (byte * 8 + bit) or word number
    int count = 0;         // bits or words
    int station = 1;
    bool stationGiven = false;  // STATION was in the file
    ValueType type = ValueType::U16;
    int line = 0;  // in the variable file
};

// Reads the variable file, its addresses read as `addressing` says. On failure `error` reads
// "FILE:LINE: what" for a refused line, with `lineRefused` (when given) set, or says why the file
// could not be read.
bool ReadVarFile(const std::string& path, int defaultStation, std::vector<ScreenVar>* vars,
                 std::string* error, bool* lineRefused = nullptr,
                 Addressing addressing = Addressing::Driver);

// With --protocol-addresses: refuses a file whose variables the driver may
// merge into a block across protocol address 65535 to 0, naming the lines
// (CheckProtocolBlocks).
bool CheckVariableBlocks(const RequestRules& rules, const std::vector<ScreenVar>& vars,
                         std::string* why);

// Holds a variable to the run's settings as CheckReadOnce holds a read.
bool CheckVariable(const RequestRules& rules, const ScreenVar& var, std::string* why,
                   std::vector<std::string>* notes);

}  // namespace host

#endif  // VEXOLAN_HOST_VAR_FILE_H
