// How the words of a variable are read as values: the TYPE of the variable
// file and of --write. The driver only knows 16-bit words and bits; a type
// is the operator's reading of them: one word a value (u16, the default,
// i16, hex), two words a value high word first as Modbus has it (u32, i32,
// f32) or low word first (u32le, i32le, f32le), or text, two characters a
// word, high byte first (ascii). Bit areas hold bits and take no type.
#ifndef VEXOLAN_HOST_VALUE_TYPES_H
#define VEXOLAN_HOST_VALUE_TYPES_H

#include <QtCore/QJsonArray>
#include <QtCore/QString>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class ValueType { U16, I16, Hex, U32, I32, F32, U32Le, I32Le, F32Le, Ascii, Bits };

// How the words of a value read.
enum class Reading { Unsigned, Signed, Hex, Float, Text, Bits };

// One value type: its name, the registers one value takes, how they read,
// and the words the browser view shows for values typed in. The one place
// a type is described; the page takes its words from here.
struct ValueTypeRow {
    ValueType type;
    const char* name;
    int words;  // registers one value takes (ascii: two characters a word)
    Reading reading;
    bool lowWordFirst;  // of a two-word value
    const char* hint;   // how values of the type are typed
};
const ValueTypeRow& RowOf(ValueType type);

// False for text that names no type; a type name is never a number.
bool ParseValueType(const QString& text, ValueType* type);
const char* TypeName(ValueType type);
// Words one value takes: 2 for the 32-bit types, else 1.
int WordsPerValue(ValueType type);
// The names a variable or request may give, for messages: "u16, i16, ...".
std::string TypeNamesText();
// Every type as the browser view takes it: name, words, reading, hint.
QJsonArray ValueTypesJson();

// The raw elements of a variable (words, or bits 0/1) read as values:
// "3.14159,-2" for numbers, "\"HELLO\"" for ascii, "1,0,1" for bits.
std::string FormatTyped(ValueType type, const std::vector<uint16_t>& raw);
// The same values for JSON: numbers, or one string for ascii.
QJsonArray TypedJson(ValueType type, const std::vector<uint16_t>& raw);
// "0x04D2,0x0005" for words; "0x05" (packed, lowest bit first) for bits.
std::string FormatHex(ValueType type, const std::vector<uint16_t>& raw);
QJsonArray RawJson(const std::vector<uint16_t>& raw);

// Turns the operator's values ("3.14159", "-2,7", "HELLO" for ascii) into
// words (or bits for Bits). False with `why` for a value that is not a
// number of the type or does not fit it.
bool EncodeTyped(ValueType type, const QString& values, std::vector<uint16_t>* raw,
                 std::string* why);

}  // namespace host

#endif  // VEXOLAN_HOST_VALUE_TYPES_H
