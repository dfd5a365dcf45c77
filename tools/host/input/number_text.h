// How vexolan-host reads a number a person typed, on the command line, in a
// variable file or in the browser view's JSON API. One rule everywhere:
//
//   whole numbers   decimal, a leading zero changes nothing ("010" is ten);
//                   hexadecimal only with 0x ("0x1F"); an optional sign
//   fractions       decimal only ("2.5", "1e3"): seconds and f32 values
//   the hex type    hexadecimal digits, with or without 0x
//
// No octal, no binary, no spaces, nothing after the number, no infinity or
// NaN. Addresses are whole numbers like any other and go to the driver in
// decimal.
#ifndef VEXOLAN_HOST_NUMBER_TEXT_H
#define VEXOLAN_HOST_NUMBER_TEXT_H

#include <QtCore/QString>
#include <cstdint>
#include <string_view>

namespace host {

// A whole number; false for any other text and for one beyond 64 bits.
bool ParseWhole(std::string_view text, int64_t* value);
bool ParseWhole(const QString& text, int64_t* value);
inline bool ParseWhole(const char* text, int64_t* value) {
    return ParseWhole(std::string_view(text), value);
}

// A whole number in [low, high] that fits an int.
bool ParseWholeIn(std::string_view text, int low, int high, int* value);
bool ParseWholeIn(const QString& text, int low, int high, int* value);
inline bool ParseWholeIn(const char* text, int low, int high, int* value) {
    return ParseWholeIn(std::string_view(text), low, high, value);
}

// Hexadecimal digits, "0x" in front or not: a value of the hex type.
bool ParseHexDigits(std::string_view text, int64_t* value);

// A decimal fraction; false for other text and for one beyond double's range.
bool ParseDecimal(std::string_view text, double* value);
// The same to the nearest float; false beyond float's range.
bool ParseDecimal(std::string_view text, float* value);

}  // namespace host

#endif  // VEXOLAN_HOST_NUMBER_TEXT_H
