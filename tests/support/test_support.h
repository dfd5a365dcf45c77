// Helpers the internal tests share: a write record as a host queues it, a
// field-by-field comparison of two records (so that a failure names the
// field), a comparison of two images, and the two hooks that name the rows
// of a parameterised table.
#ifndef VEXOLAN_TESTS_SUPPORT_TEST_SUPPORT_H
#define VEXOLAN_TESTS_SUPPORT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>

#include "image/register_image.h"
#include "vexolan/vexolan.h"

namespace test_support {

// A write of `count` elements at `address` of `area` for `station`; data
// one byte per bit (1 = on), words low byte first.
inline VarRecord WriteRecord(int32_t station, int32_t area, int32_t address, int32_t count,
                             QByteArray data) {
    VarRecord r;
    r.accessKind = kVexolanWrite;
    r.station = station;
    r.areaCode = area;
    r.address = address;
    r.count = count;
    r.data = std::move(data);
    return r;
}

// Every field of `got` against `want`, each its own expectation.
inline void ExpectSameRecord(const VarRecord& got, const VarRecord& want) {
    EXPECT_EQ(got.hostKey, want.hostKey);
    EXPECT_EQ(got.hostItem, want.hostItem);
    EXPECT_EQ(got.accessKind, want.accessKind);
    EXPECT_EQ(got.frameFormat, want.frameFormat);
    EXPECT_EQ(got.originTag, want.originTag);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.hostText, want.hostText);
    EXPECT_EQ(got.addressText, want.addressText);
    EXPECT_EQ(got.areaCode, want.areaCode);
    EXPECT_EQ(got.address, want.address);
    EXPECT_EQ(got.station, want.station);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.auxValue1, want.auxValue1);
    EXPECT_EQ(got.auxValue2, want.auxValue2);
    EXPECT_EQ(got.data, want.data);
}

// Whether two images hold the same values, area by area (the image's pad
// byte is not a value).
inline bool SameImage(const vexolan::image::RegisterImage& a,
                      const vexolan::image::RegisterImage& b) {
    return std::memcmp(a.bits, b.bits, sizeof a.bits) == 0 &&
           std::memcmp(a.words, b.words, sizeof a.words) == 0;
}

// A table row is a struct whose first field is its `name`, the frame or the
// rule it tries. gtest prints a row by that name once a suite brings this
// in beside its row types (`using test_support::operator<<;`), and RowName
// names each instance after it: INSTANTIATE_TEST_SUITE_P(..., RowName()).
template <typename Row, typename = decltype(std::declval<const Row&>().name)>
std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << row.name;
}

struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return std::string(info.param.name);
    }
};

}  // namespace test_support

#endif  // VEXOLAN_TESTS_SUPPORT_TEST_SUPPORT_H
