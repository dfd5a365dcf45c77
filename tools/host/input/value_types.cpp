#include "input/value_types.h"

#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "input/number_text.h"

namespace host {
namespace {

constexpr ValueTypeRow kTypes[] = {
    {ValueType::U16, "u16", 1, Reading::Unsigned, false, "u16 values, comma-separated"},
    {ValueType::I16, "i16", 1, Reading::Signed, false, "i16 values, comma-separated"},
    {ValueType::Hex, "hex", 1, Reading::Hex, false, "hex values, comma-separated"},
    {ValueType::U32, "u32", 2, Reading::Unsigned, false, "u32 values, comma-separated"},
    {ValueType::I32, "i32", 2, Reading::Signed, false, "i32 values, comma-separated"},
    {ValueType::F32, "f32", 2, Reading::Float, false, "f32 values, comma-separated"},
    {ValueType::U32Le, "u32le", 2, Reading::Unsigned, true, "u32le values, comma-separated"},
    {ValueType::I32Le, "i32le", 2, Reading::Signed, true, "i32le values, comma-separated"},
    {ValueType::F32Le, "f32le", 2, Reading::Float, true, "f32le values, comma-separated"},
    {ValueType::Ascii, "ascii", 1, Reading::Text, false, "text"},
    {ValueType::Bits, "bits", 1, Reading::Bits, false, "bits 0 or 1, comma-separated"},
};

const char* ReadingName(Reading reading) {
    switch (reading) {
        case Reading::Unsigned:
            return "unsigned";
        case Reading::Signed:
            return "signed";
        case Reading::Hex:
            return "hex";
        case Reading::Float:
            return "float";
        case Reading::Text:
            return "text";
        case Reading::Bits:
            break;
    }
    return "bits";
}

bool LowWordFirst(ValueType type) {
    return RowOf(type).lowWordFirst;
}

uint32_t Join32(ValueType type, uint16_t first, uint16_t second) {
    return LowWordFirst(type) ? (uint32_t{second} << 16) | first : (uint32_t{first} << 16) | second;
}

void Split32(ValueType type, uint32_t value, std::vector<uint16_t>* raw) {
    const auto high = static_cast<uint16_t>(value >> 16);
    const auto low = static_cast<uint16_t>(value & 0xFFFF);
    raw->push_back(LowWordFirst(type) ? low : high);
    raw->push_back(LowWordFirst(type) ? high : low);
}

float ToFloat(uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t FromFloat(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The shortest text that reads back as the same float: 3.14159, not
// 3.1415901184; the table, the files and JSON all show this.
std::string FloatText(float value) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// A float as the double JSON carries, of the same shortest digits.
double FloatJson(float value) {
    double d = 0;
    const std::string text = FloatText(value);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    return ec == std::errc() && end == text.data() + text.size() ? d : static_cast<double>(value);
}

std::string AsciiText(const std::vector<uint16_t>& raw) {
    std::string text;
    for (uint16_t word : raw) {
        for (const int byte : {word >> 8, word & 0xFF}) {
            if (byte == 0) continue;
            text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
        }
    }
    return text;
}

// One value at `i`, as a number for text and JSON.
double NumberAt(ValueType type, const std::vector<uint16_t>& raw, size_t i) {
    const ValueTypeRow& row = RowOf(type);
    const bool two = row.words == 2;
    switch (row.reading) {
        case Reading::Unsigned:
            return two ? Join32(type, raw[i], raw[i + 1]) : raw[i];
        case Reading::Signed:
            return two ? static_cast<int32_t>(Join32(type, raw[i], raw[i + 1]))
                       : static_cast<int16_t>(raw[i]);
        case Reading::Float:
            return FloatJson(ToFloat(Join32(type, raw[i], raw[i + 1])));
        case Reading::Hex:
        case Reading::Text:
        case Reading::Bits:
            break;
    }
    return raw[i];
}

std::string ValueText(ValueType type, const std::vector<uint16_t>& raw, size_t i) {
    char buf[16];
    switch (RowOf(type).reading) {
        case Reading::Hex:
            std::snprintf(buf, sizeof buf, "0x%04X", raw[i]);
            return buf;
        case Reading::Float:
            return FloatText(ToFloat(Join32(type, raw[i], raw[i + 1])));
        case Reading::Unsigned:
        case Reading::Signed:
        case Reading::Text:
        case Reading::Bits:
            break;
    }
    return std::to_string(static_cast<int64_t>(NumberAt(type, raw, i)));
}

bool EncodeOne(ValueType type, const std::string& item, std::vector<uint16_t>* raw,
               std::string* why) {
    const auto outside = [&](const char* range) {
        *why = "value " + item + " does not fit " + TypeName(type) + " (" + range + ")";
        return false;
    };
    int64_t v = 0;
    const bool two = RowOf(type).words == 2;
    switch (RowOf(type).reading) {
        case Reading::Bits:
            if (!ParseWhole(item, &v) || (v != 0 && v != 1)) {
                *why = "value '" + item + "' is not a bit (0 or 1)";
                return false;
            }
            raw->push_back(static_cast<uint16_t>(v));
            return true;
        case Reading::Float: {
            double d = 0;
            if (!ParseDecimal(item, &d)) break;
            float f = 0;
            if (!ParseDecimal(item, &f)) return outside("a finite 32-bit float");
            Split32(type, FromFloat(f), raw);
            return true;
        }
        case Reading::Hex:
            if (!ParseHexDigits(item, &v)) break;
            if (v < 0 || v > 0xFFFF) return outside("0x0000..0xFFFF");
            raw->push_back(static_cast<uint16_t>(v));
            return true;
        case Reading::Unsigned:
            if (!ParseWhole(item, &v)) break;
            if (two) {
                if (v < 0 || v > 4294967295LL) return outside("0..4294967295");
                Split32(type, static_cast<uint32_t>(v), raw);
                return true;
            }
            // Negative words are taken as their 16-bit pattern.
            if (v < -32768 || v > 65535) return outside("-32768..65535");
            raw->push_back(static_cast<uint16_t>(v & 0xFFFF));
            return true;
        case Reading::Signed:
            if (!ParseWhole(item, &v)) break;
            if (two) {
                if (v < INT32_MIN || v > INT32_MAX) return outside("-2147483648..2147483647");
                Split32(type, static_cast<uint32_t>(v), raw);
                return true;
            }
            if (v < -32768 || v > 32767) return outside("-32768..32767");
            raw->push_back(static_cast<uint16_t>(v & 0xFFFF));
            return true;
        case Reading::Text:
            break;
    }
    *why = "value '" + item + "' is not a number of type " + TypeName(type);
    return false;
}

}  // namespace

const ValueTypeRow& RowOf(ValueType type) {
    for (const ValueTypeRow& row : kTypes) {
        if (row.type == type) return row;
    }
    return kTypes[0];
}

bool ParseValueType(const QString& text, ValueType* type) {
    for (const ValueTypeRow& row : kTypes) {
        if (row.type != ValueType::Bits && text == QLatin1String(row.name)) {
            *type = row.type;
            return true;
        }
    }
    return false;
}

const char* TypeName(ValueType type) {
    return RowOf(type).name;
}

int WordsPerValue(ValueType type) {
    return RowOf(type).words;
}

std::string TypeNamesText() {
    std::string text;
    for (const ValueTypeRow& row : kTypes) {
        if (row.type == ValueType::Bits) continue;
        if (!text.empty()) text += ", ";
        text += row.name;
    }
    return text;
}

QJsonArray ValueTypesJson() {
    QJsonArray types;
    for (const ValueTypeRow& row : kTypes) {
        types.append(QJsonObject{{"name", row.name},
                                 {"words", row.words},
                                 {"reading", ReadingName(row.reading)},
                                 {"hint", row.hint}});
    }
    return types;
}

std::string FormatTyped(ValueType type, const std::vector<uint16_t>& raw) {
    if (type == ValueType::Ascii) return "\"" + AsciiText(raw) + "\"";
    const auto step = static_cast<size_t>(WordsPerValue(type));
    std::string text;
    for (size_t i = 0; i + step <= raw.size(); i += step) {
        if (i) text += ',';
        text += ValueText(type, raw, i);
    }
    return text;
}

QJsonArray TypedJson(ValueType type, const std::vector<uint16_t>& raw) {
    QJsonArray array;
    if (type == ValueType::Ascii) {
        array.append(QString::fromStdString(AsciiText(raw)));
        return array;
    }
    const auto step = static_cast<size_t>(WordsPerValue(type));
    for (size_t i = 0; i + step <= raw.size(); i += step) {
        const double v = NumberAt(type, raw, i);
        if (RowOf(type).reading == Reading::Float) {
            // JSON has no NaN or infinity: those go as text.
            if (std::isfinite(v)) {
                array.append(v);
            } else {
                array.append(QString::fromStdString(ValueText(type, raw, i)));
            }
        } else {
            array.append(static_cast<qint64>(v));
        }
    }
    return array;
}

std::string FormatHex(ValueType type, const std::vector<uint16_t>& raw) {
    std::string hex;
    char buf[16];
    if (type == ValueType::Bits) {
        // Packed as the PLC holds them: bit i of the variable in bit i % 8 of byte i / 8.
        for (size_t byte = 0; byte * 8 < raw.size(); ++byte) {
            unsigned packed = 0;
            for (size_t bit = 0; bit < 8 && byte * 8 + bit < raw.size(); ++bit) {
                packed |= (raw[byte * 8 + bit] & 1u) << bit;
            }
            std::snprintf(buf, sizeof buf, byte ? " %02X" : "0x%02X", packed);
            hex += buf;
        }
        return hex;
    }
    for (size_t i = 0; i < raw.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? ",0x%04X" : "0x%04X", raw[i]);
        hex += buf;
    }
    return hex;
}

QJsonArray RawJson(const std::vector<uint16_t>& raw) {
    QJsonArray array;
    for (uint16_t v : raw) array.append(v);
    return array;
}

bool EncodeTyped(ValueType type, const QString& values, std::vector<uint16_t>* raw,
                 std::string* why) {
    raw->clear();
    if (type == ValueType::Ascii) {
        // Checked before the conversion, which turns what Latin-1 lacks into '?'.
        for (const QChar c : values) {
            if (c.unicode() < 0x20 || c.unicode() > 0x7E) {
                *why = "ascii text '" + values.toStdString() + "' holds a character outside ASCII";
                return false;
            }
        }
        const QByteArray text = values.toLatin1();
        for (int i = 0; i < text.size(); i += 2) {
            const auto high = static_cast<uint8_t>(text[i]);
            const auto low = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : uint8_t{0};
            raw->push_back(static_cast<uint16_t>(high << 8 | low));
        }
        if (raw->empty()) {
            *why = "ascii text is empty";
            return false;
        }
        return true;
    }
    for (const QString& item : values.split(',')) {
        if (!EncodeOne(type, item.trimmed().toStdString(), raw, why)) return false;
    }
    return true;
}

}  // namespace host
