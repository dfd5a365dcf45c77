/*
 * Reads whole numbers and decimal fractions, and takes a text only when all of it belongs to the
 * number, with no spaces around it. The parsers take off one sign, read the rest as an unsigned
 * magnitude and apply the sign last. The range checks and the QString versions are built on the
 * string_view ones. A result is written only on success, so a caller's earlier value survives a
 * refusal.
 */
#include "input/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace host {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Strips one leading sign; true when it was '-'.
bool TakeSign(std::string_view* text) {
    if (text->empty() || ((*text)[0] != '-' && (*text)[0] != '+')) return false;
    const bool negative = (*text)[0] == '-';
    text->remove_prefix(1);
    return negative;
}

bool TakeHexPrefix(std::string_view* text) {
    if (text->size() < 2 || (*text)[0] != '0' || ((*text)[1] != 'x' && (*text)[1] != 'X')) {
        return false;
    }
    // What is left may be empty, as for "0x" alone; Magnitude refuses that.
    text->remove_prefix(2);
    return true;
}

// All of `digits` as an unsigned magnitude in `base`; false when empty, when
// anything else is in it, or beyond 64 bits.
bool Magnitude(std::string_view digits, int base, uint64_t* value) {
    if (digits.empty()) return false;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, *value, base);
    // from_chars stops at the first character it cannot use, so "12a" is caught only by the end
    // test. It takes no sign for an unsigned value, so "--5" fails too.
    return ec == std::errc() && ptr == end;
}

bool Signed(bool negative, uint64_t magnitude, int64_t* value) {
    constexpr uint64_t kMost = std::numeric_limits<int64_t>::max();
    if (!negative) {
        if (magnitude > kMost) return false;
        *value = static_cast<int64_t>(magnitude);
        return true;
    }
    // The negative side reaches one further. Its magnitude, 2^63, has no int64_t form to negate,
    // so it is mapped to the minimum directly.
    if (magnitude > kMost + 1) return false;
    *value = magnitude == kMost + 1 ? std::numeric_limits<int64_t>::min()
                                    : -static_cast<int64_t>(magnitude);
    return true;
}

// digits [. digits] [e [sign] digits], at least one digit before the
// exponent: no hexadecimal float, no "inf" or "nan".
bool IsDecimalFraction(std::string_view text) {
    size_t i = 0;
    size_t mantissaDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++mantissaDigits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++mantissaDigits;
    }
    // "5." and ".5" pass, a lone "." does not.
    if (mantissaDigits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const size_t exponentStart = i;
        while (i < text.size() && IsDigit(text[i])) ++i;
        if (i == exponentStart) return false;
    }
    return i == text.size();
}

template <typename Real>
bool ParseReal(std::string_view text, Real* value) {
    std::string_view rest = text;
    const bool negative = TakeSign(&rest);
    // Tested first because from_chars by itself would accept a second minus sign, "inf" and "nan".
    if (!IsDecimalFraction(rest)) return false;
    Real magnitude = 0;
    // from_chars reads the C locale's form whatever the process's locale is.
    const char* end = rest.data() + rest.size();
    const auto [ptr, ec] = std::from_chars(rest.data(), end, magnitude);
    // A value too large for Real is refused: "1e39" fails as a float but passes as a double.
    if (ec != std::errc() || ptr != end || !std::isfinite(magnitude)) return false;
    *value = negative ? -magnitude : magnitude;
    return true;
}

std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

}  // namespace

bool ParseWhole(std::string_view text, int64_t* value) {
    const bool negative = TakeSign(&text);
    const int base = TakeHexPrefix(&text) ? 16 : 10;
    uint64_t magnitude = 0;
    return Magnitude(text, base, &magnitude) && Signed(negative, magnitude, value);
}

bool ParseWhole(const QString& text, int64_t* value) {
    // The temporary from toLatin1 lives until the return expression ends, so the view holds for
    // this call and must not be kept longer.
    return ParseWhole(View(text.toLatin1()), value);
}

bool ParseWholeIn(std::string_view text, int low, int high, int* value) {
    int64_t v = 0;
    if (!ParseWhole(text, &v) || v < low || v > high) return false;
    *value = static_cast<int>(v);
    return true;
}

bool ParseWholeIn(const QString& text, int low, int high, int* value) {
    return ParseWholeIn(View(text.toLatin1()), low, high, value);
}

bool ParseHexDigits(std::string_view text, int64_t* value) {
    const bool negative = TakeSign(&text);
    // The result is ignored because the base is 16 either way: "10" and "0x10" both give 16, where
    // ParseWhole reads "10" as ten.
    TakeHexPrefix(&text);
    uint64_t magnitude = 0;
    return Magnitude(text, 16, &magnitude) && Signed(negative, magnitude, value);
}

bool ParseDecimal(std::string_view text, double* value) {
    return ParseReal(text, value);
}

bool ParseDecimal(std::string_view text, float* value) {
    return ParseReal(text, value);
}

}  // namespace host
