// Numbers as a person types them to the tool: decimal whatever the leading
// zeros, hexadecimal only with 0x, nothing read as octal.
#include "input/number_text.h"

#include <gtest/gtest.h>

#include "input/options.h"
#include "input/requests.h"
#include "input/var_file.h"

namespace {

TEST(NumberText, WholeNumbersAreDecimalOrHexWithPrefix) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    };
    const Case cases[] = {
        {"010", true, 10},
        {"0100", true, 100},
        {"-010", true, -10},
        {"+7", true, 7},
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"-0x8000", true, -32768},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"08", true, 8},
        {"", false, 0},
        {"-", false, 0},
        {"0x", false, 0},
        {"1F", false, 0},
        {"0b101", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1.0", false, 0},
        {"1e3", false, 0},
        {"--1", false, 0},
        {"0x-1", false, 0},
    };
    for (const Case& c : cases) {
        int64_t v = 0;
        EXPECT_EQ(host::ParseWhole(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(NumberText, FractionsAreDecimalOnly) {
    double d = 0;
    EXPECT_TRUE(host::ParseDecimal("010.5", &d));
    EXPECT_EQ(d, 10.5);
    EXPECT_TRUE(host::ParseDecimal("-2e3", &d));
    EXPECT_EQ(d, -2000);
    for (const char* text : {"0x10", "0x1p4", "inf", "nan", "1e", ".", "1,5", "1e400", ""}) {
        EXPECT_FALSE(host::ParseDecimal(text, &d)) << text;
    }
    float f = 0;
    EXPECT_TRUE(host::ParseDecimal("3.14159", &f));
    EXPECT_EQ(f, 3.14159f);
    EXPECT_FALSE(host::ParseDecimal("1e39", &f));  // beyond float, though a double
}

TEST(NumberText, HexTypeTakesDigitsWithOrWithoutPrefix) {
    int64_t v = 0;
    EXPECT_TRUE(host::ParseHexDigits("BEEF", &v));
    EXPECT_EQ(v, 0xBEEF);
    EXPECT_TRUE(host::ParseHexDigits("0x010", &v));
    EXPECT_EQ(v, 0x10);
    EXPECT_FALSE(host::ParseHexDigits("0xG", &v));
}

// Every place a number is typed reads it by the one rule: a write of 010 is
// ten, at byte number 0100 (word 50), to station 010.
TEST(NumberText, RequestsAndOptionsReadLeadingZerosAsDecimal) {
    host::WriteRequest w;
    std::string why;
    ASSERT_TRUE(host::ParseWrite("4 0100 010,0x10 010", &w, &why)) << why;
    EXPECT_EQ(w.raw, (std::vector<uint16_t>{10, 16}));
    EXPECT_EQ(w.offset, 50);
    EXPECT_EQ(w.station, 10);
    EXPECT_EQ(w.addressText, QStringLiteral("100"));  // the driver reads decimal text
    host::ReadOnceRequest r;
    ASSERT_TRUE(host::ParseReadOnce("1 0x2.07 010", &r, &why)) << why;
    EXPECT_EQ(r.offset, 2 * 8 + 7);
    EXPECT_EQ(r.count, 10);
    EXPECT_EQ(r.addressText, QStringLiteral("2.7"));

    const char* argv[] = {"vexolan-host", "--device", "/dev/null",       "--timeout", "010",
                          "--duration",   "010.5",    "--scan-stations", "08-0x0a"};
    const host::ParseResult ok = host::ParseOptions(9, const_cast<char**>(argv));
    ASSERT_EQ(ok.error, "");
    EXPECT_EQ(ok.options.timeoutMs, 10);
    EXPECT_EQ(ok.options.durationS, 10.5);
    EXPECT_EQ(ok.options.scanFirst, 8);
    EXPECT_EQ(ok.options.scanLast, 10);
    // Seconds take a fraction, so they are decimal only.
    const char* hexSeconds[] = {"vexolan-host", "--device", "/dev/null", "--duration", "0x10"};
    EXPECT_NE(host::ParseOptions(5, const_cast<char**>(hexSeconds)).error, "");
}

}  // namespace
