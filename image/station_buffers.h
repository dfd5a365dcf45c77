// Per-station copy of PLC memory in multi-station mode: small records keyed
// by (station, area code, address), kept in creation order, with an index so
// that a lookup stays cheap when thousands of records exist.
#ifndef VEXOLAN_IMAGE_STATION_BUFFERS_H
#define VEXOLAN_IMAGE_STATION_BUFFERS_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <cstdint>
#include <unordered_map>

struct StationBuffer {
    int32_t station = 0;
    int32_t areaCode = 0;
    // Bit areas: bit address of the first of the eight bits `value` holds
    // (a multiple of 8); word areas: the word address.
    int32_t address = 0;
    // Bit areas: one byte, bit k is bit address + k; word areas: two bytes,
    // low byte first. Empty or short means zero to a reader.
    QByteArray value;
};

class StationBuffers {
  public:
    // Index of the record with this key; a record with four zero bytes is
    // appended when none exists. The caller holds imageMutex. `near` is the
    // index the caller found for the element before: the records of one
    // block were created one after another, so the answer is usually `near`
    // or the record behind it, and no hash look-up is needed.
    int FindStationBuffer(int32_t station, int32_t areaCode, int32_t address, int near = -1);

    StationBuffer& operator[](int index) { return records_[index]; }
    const StationBuffer& operator[](int index) const { return records_[index]; }
    int size() const { return records_.size(); }
    const QList<StationBuffer>& records() const { return records_; }

  private:
    bool Holds(int index, int32_t station, int32_t areaCode, int32_t address) const {
        if (index < 0 || index >= records_.size()) return false;
        const StationBuffer& r = records_[index];
        return r.station == station && r.areaCode == areaCode && r.address == address;
    }
    struct Key {
        int32_t station, areaCode, address;
        bool operator==(const Key& o) const {
            return station == o.station && areaCode == o.areaCode && address == o.address;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept;
    };
    QList<StationBuffer> records_;
    std::unordered_map<Key, int, KeyHash> index_;
};

#endif  // VEXOLAN_IMAGE_STATION_BUFFERS_H
