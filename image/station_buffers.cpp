#include "image/station_buffers.h"

size_t StationBuffers::KeyHash::operator()(const Key& k) const noexcept {
    // Mix the three fields so that neighbouring addresses of one station
    // spread over the table.
    uint64_t h =
        (uint64_t{static_cast<uint32_t>(k.station)} << 32) | static_cast<uint32_t>(k.address);
    h ^= uint64_t{static_cast<uint32_t>(k.areaCode)} * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<size_t>(h);
}

int StationBuffers::FindStationBuffer(int32_t station, int32_t areaCode, int32_t address,
                                      int near) {
    if (near >= 0) {
        if (Holds(near, station, areaCode, address)) return near;
        if (Holds(near + 1, station, areaCode, address)) return near + 1;
    }
    const auto [it, inserted] = index_.try_emplace(Key{station, areaCode, address}, 0);
    if (inserted) {
        it->second = records_.size();
        records_.append(StationBuffer{station, areaCode, address, QByteArray(4, '\0')});
    }
    return it->second;
}
