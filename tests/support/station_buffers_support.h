// The station buffers as tests compare them: every element with its key,
// sorted by key, its value as a byte string (empty, one byte for a bit area,
// two bytes low first for a word area).
#ifndef VEXOLAN_TESTS_SUPPORT_STATION_BUFFERS_SUPPORT_H
#define VEXOLAN_TESTS_SUPPORT_STATION_BUFFERS_SUPPORT_H

#include <QtCore/QByteArray>
#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "image/register_image.h"
#include "image/station_buffers.h"
#include "tests/support/vexolan_exposed.h"

namespace station_buffers_support {

using Key = std::tuple<int32_t, int32_t, int32_t>;  // station, area code, address
using Entries = std::vector<std::pair<Key, QByteArray>>;

inline QByteArray ValueOf(int32_t areaCode, const vexolan::image::StationBuffers::Element& e) {
    QByteArray value;
    if (e.IsEmpty()) return value;
    value.append(static_cast<char>(e.Byte(0)));
    if (VexolanIsWordArea(areaCode)) value.append(static_cast<char>(e.Byte(1)));
    return value;
}

inline Entries Sorted(vexolan::image::StationBuffers& buffers) {
    Entries out;
    StationBuffersExposed::ForEach(
        buffers, [&out](int32_t station, int32_t area, int32_t address,
                        const vexolan::image::StationBuffers::Element& e) {
            out.push_back({Key{station, area, address}, ValueOf(area, e)});
        });
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

}  // namespace station_buffers_support

#endif  // VEXOLAN_TESTS_SUPPORT_STATION_BUFFERS_SUPPORT_H
