#include "image/station_buffers.h"

#include <cstring>
#include <utility>

namespace {

uint64_t TableKey(int32_t station, int32_t areaCode, int32_t phase) {
    return (uint64_t{static_cast<uint32_t>(station)} << 32) |
           static_cast<uint32_t>(areaCode * 8 + phase);
}

size_t TableHome(uint64_t key, size_t slots) {
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    return static_cast<size_t>(h >> 32) & (slots - 1);
}

}  // namespace

StationBuffers::StationBuffers() = default;
StationBuffers::~StationBuffers() = default;

size_t StationBuffers::Table::Home(uint16_t pageKey) const {
    // Fibonacci hashing: the neighbouring pages of one block spread over the
    // index.
    const uint32_t h = uint32_t{pageKey} * 0x9E3779B1u;
    return (h >> 16) & (index.size() - 1);
}

void StationBuffers::Table::Grow() {
    std::vector<uint16_t> old(index.size() < 8 ? 8 : 2 * index.size(), kNoPage);
    old.swap(index);
    for (const uint16_t p : old) {
        if (p == kNoPage) continue;
        size_t i = Home(KeyOf(p));
        while (index[i] != kNoPage) i = (i + 1) & (index.size() - 1);
        index[i] = p;
    }
}

uint32_t StationBuffers::Table::Lookup(uint16_t pageKey) {
    if (!index.empty()) {
        for (size_t i = Home(pageKey);; i = (i + 1) & (index.size() - 1)) {
            const uint16_t p = index[i];
            if (p == kNoPage) break;
            if (KeyOf(p) == pageKey) return p;
        }
    }
    if (4 * (size_t{pageCount} + 1) > 3 * index.size()) Grow();
    const auto bytes = static_cast<size_t>(stride);
    if (pageCount == pageRoom) {
        // Room grows by a quarter at a time: the slack of a doubling would
        // be as large as the elements themselves. Zeroed: a new page holds
        // eight zero values, none of them created.
        const uint32_t room = pageRoom + 4 + pageRoom / 4;
        auto grown = std::make_unique<uint8_t[]>(size_t{room} * bytes);
        if (pageCount > 0) std::memcpy(grown.get(), pages.get(), size_t{pageCount} * bytes);
        pages = std::move(grown);
        pageRoom = room;
    }
    uint8_t* page = Page(pageCount);
    page[kPageKey] = static_cast<uint8_t>(pageKey & 0xFF);
    page[kPageKey + 1] = static_cast<uint8_t>(pageKey >> 8);
    size_t i = Home(pageKey);
    while (index[i] != kNoPage) i = (i + 1) & (index.size() - 1);
    index[i] = static_cast<uint16_t>(pageCount);
    return pageCount++;
}

void StationBuffers::GrowTableIndex() {
    std::vector<Table*> grown(tableIndex_.empty() ? 16 : 2 * tableIndex_.size(), nullptr);
    for (const std::unique_ptr<Table>& table : tables_) {
        size_t i = TableHome(table->key, grown.size());
        while (grown[i] != nullptr) i = (i + 1) & (grown.size() - 1);
        grown[i] = table.get();
    }
    tableIndex_.swap(grown);
}

StationBuffers::Table& StationBuffers::TableOf(int32_t station, int32_t areaCode, int32_t phase) {
    const uint64_t key = TableKey(station, areaCode, phase);
    if (!tableIndex_.empty()) {
        for (size_t i = TableHome(key, tableIndex_.size());;
             i = (i + 1) & (tableIndex_.size() - 1)) {
            Table* t = tableIndex_[i];
            if (t == nullptr) break;
            if (t->key == key) return *t;
        }
    }
    if (2 * (tables_.size() + 1) > tableIndex_.size()) GrowTableIndex();
    auto table = std::make_unique<Table>();
    table->key = key;
    table->station = station;
    table->areaCode = areaCode;
    table->phase = phase;
    table->width = VexolanIsBitArea(areaCode) ? 1 : 2;
    table->stride = kPageHeader + static_cast<int>(kPageSlots) * table->width;
    size_t i = TableHome(key, tableIndex_.size());
    while (tableIndex_[i] != nullptr) i = (i + 1) & (tableIndex_.size() - 1);
    tableIndex_[i] = table.get();
    tables_.push_back(std::move(table));
    return *tables_.back();
}

void StationBuffers::Cursor::Seek(uint32_t phase, uint32_t pageKey) {
    uint32_t guess = pageIndex_ + 1;
    if (table_ == nullptr || phase != phase_) {
        table_ = &buffers_.TableOf(station_, areaCode_, static_cast<int32_t>(phase));
        width_ = table_->width;
        phase_ = phase;
        guess = Table::kNoPage;
    }
    // Making a page may move the table's pages: the pointer is taken after.
    pageIndex_ = table_->FindOrAdd(static_cast<uint16_t>(pageKey), guess);
    pageKey_ = pageKey;
    page_ = table_->Page(pageIndex_);
}

StationBuffers::Element StationBuffers::FindStationBuffer(int32_t station, int32_t areaCode,
                                                          int32_t address) {
    return Cursor(*this, station, areaCode).At(address);
}
