// Typed values against words worked out by hand (IEEE 754 bit patterns, two's
// complement), both ways: words to text and JSON, text to words.
#include "input/value_types.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonValue>
#include <cmath>
#include <set>

namespace {

using host::ValueType;

struct TypeCase {
    const char* name;
    ValueType type;
    std::vector<uint16_t> raw;
    const char* text;  // as the table shows it, and as --write takes it
};
const TypeCase kCases[] = {
    {"u16", ValueType::U16, {0, 65535}, "0,65535"},
    {"i16_negative", ValueType::I16, {0xFFFE, 0x7FFF}, "-2,32767"},
    {"hex", ValueType::Hex, {0x00FF, 0xBEEF}, "0x00FF,0xBEEF"},
    {"u32_high_word_first", ValueType::U32, {0x0001, 0x1170}, "70000"},
    {"u32le_low_word_first", ValueType::U32Le, {0x1170, 0x0001}, "70000"},
    {"i32_negative", ValueType::I32, {0xFFFE, 0x7960}, "-100000"},
    {"i32le_negative", ValueType::I32Le, {0x7960, 0xFFFE}, "-100000"},
    {"f32_pi", ValueType::F32, {0x4049, 0x0FD0}, "3.14159"},
    {"f32le_pi", ValueType::F32Le, {0x0FD0, 0x4049}, "3.14159"},
    {"f32_two_values", ValueType::F32, {0x3FC0, 0x0000, 0xC120, 0x0000}, "1.5,-10"},
};

class TypedValues : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypedValues, WordsReadAsTextAndTextWritesTheWords) {
    const TypeCase& c = GetParam();
    EXPECT_EQ(host::FormatTyped(c.type, c.raw), c.text);
    std::vector<uint16_t> raw;
    std::string why;
    ASSERT_TRUE(host::EncodeTyped(c.type, QString::fromLatin1(c.text), &raw, &why)) << why;
    EXPECT_EQ(raw, c.raw);
}

INSTANTIATE_TEST_SUITE_P(Types, TypedValues, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TypeCase>& row) {
                             return row.param.name;
                         });

// Every type has its row in the one table, under its own name; a type
// without one would read as another.
TEST(ValueTypeTable, EveryTypeHasItsOwnRow) {
    std::set<std::string> names;
    for (int i = 0; i <= static_cast<int>(ValueType::Bits); ++i) {
        const auto type = static_cast<ValueType>(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(host::RowOf(type).type, type);
        EXPECT_TRUE(names.insert(host::TypeName(type)).second);
        ValueType parsed = ValueType::Bits;
        EXPECT_EQ(host::ParseValueType(QString::fromLatin1(host::TypeName(type)), &parsed),
                  type != ValueType::Bits);  // bits come with the area, never by name
        if (type != ValueType::Bits) {
            EXPECT_EQ(parsed, type);
        }
    }
    EXPECT_EQ(host::ValueTypesJson().size(), static_cast<int>(names.size()));
}

TEST(TypedValuesAscii, TwoCharactersAWordHighByteFirst) {
    std::vector<uint16_t> raw;
    std::string why;
    ASSERT_TRUE(host::EncodeTyped(ValueType::Ascii, QStringLiteral("ABC"), &raw, &why));
    EXPECT_EQ(raw, (std::vector<uint16_t>{0x4142, 0x4300}));  // an odd length pads with 0
    EXPECT_EQ(host::FormatTyped(ValueType::Ascii, raw), "\"ABC\"");
    // Bytes that are no printable character show as '.', never raw.
    EXPECT_EQ(host::FormatTyped(ValueType::Ascii, {0x4101, 0x7F42}), "\"A..B\"");
}

TEST(TypedValuesJson, NumbersExactAndNoNanInJson) {
    const QJsonArray big = host::TypedJson(ValueType::U32, {0xFFFF, 0xFFFF});
    EXPECT_EQ(big.at(0).toVariant().toLongLong(), 4294967295LL);
    // NaN and infinity have no JSON number: they go as text.
    const QJsonArray nan = host::TypedJson(ValueType::F32, {0x7FC0, 0x0000});
    EXPECT_TRUE(nan.at(0).isString());
    const QJsonArray inf = host::TypedJson(ValueType::F32, {0x7F80, 0x0000});
    EXPECT_TRUE(inf.at(0).isString());
}

TEST(TypedValuesRefused, ValuesThatDoNotFitTheirType) {
    struct Case {
        ValueType type;
        const char* text;
    };
    const Case cases[] = {
        {ValueType::U16, "65536"},   {ValueType::U16, "-32769"}, {ValueType::I16, "32768"},
        {ValueType::Hex, "0x10000"}, {ValueType::U32, "-1"},     {ValueType::I32, "2147483648"},
        {ValueType::F32, "nan"},     {ValueType::F32, "1e39"},   {ValueType::F32, "1.5x"},
        {ValueType::Bits, "2"},      {ValueType::Ascii, ""},     {ValueType::U16, "1,,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(host::TypeName(c.type)) + " " + c.text);
        std::vector<uint16_t> raw;
        std::string why;
        EXPECT_FALSE(host::EncodeTyped(c.type, QString::fromLatin1(c.text), &raw, &why));
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
