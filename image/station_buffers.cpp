/*
 * Finds or creates elements in growing page tables and copies answer data into them. A key passes
 * through two linear-probed hash indexes: TableOf picks the table of a station, area and phase,
 * then Lookup picks the page of eight elements in it. Cursor::Seek joins the two steps and keeps
 * the result, so a walk comes back here only on leaving a page. Tables stay at their address once
 * made, but a table's pages move when its room grows.
 */
#include "image/station_buffers.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace vexolan::image {

namespace {

// Phase runs from 0 to 7, so each area and phase pair gets its own number: station 2, area 1,
// phase 5 gives 2 in the upper half and 13 in the lower.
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
    // The shift leaves 16 hash bits, which is enough: a word area has 65536 / 8 = 8192 pages, for
    // which the index stops at 16384 slots.
    return (h >> 16) & (index.size() - 1);
}

void StationBuffers::Table::Grow() {
    std::vector<uint16_t> old(index.size() < 8 ? 8 : 2 * index.size(), kNoPage);
    // Swapped before the loop because Home masks with index.size(), which must already be the new
    // size.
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
            // A free slot proves the key absent, as no page is ever removed; the load limit keeps
            // one free, so the loop ends.
            if (p == kNoPage) break;
            if (KeyOf(p) == pageKey) return p;
        }
    }
    // Done before a slot is chosen, since growing changes every home. With 8 slots the seventh
    // page triggers it: 4 * 7 > 24.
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
    // The ninth table takes the index from 16 slots to 32.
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
        // A page number from another table means nothing here; kNoPage is never below pageCount,
        // so FindOrAdd goes straight to Lookup.
        guess = Table::kNoPage;
    }
    // Making a page may move the table's pages: the pointer is taken after.
    pageIndex_ = table_->FindOrAdd(static_cast<uint16_t>(pageKey), guess);
    pageKey_ = pageKey;
    page_ = table_->Page(pageIndex_);
}

void StationBuffers::Cursor::FillFromWire(int32_t address, int64_t count, const uint8_t* wire) {
    assert(count <= 0 ||
           VexolanInArea(areaCode_, int64_t{address} + (bits_ ? 8 : 1) * (count - 1)));
    // A negative address turns into a huge unsigned one, and limit_ is 0 for an unknown area, so
    // one comparison rejects both.
    if (count <= 0 || static_cast<uint32_t>(address) >= limit_) return;
    const auto a = static_cast<uint32_t>(address);
    const uint32_t phase = bits_ ? (a & 7) : 0;
    const uint32_t first = bits_ ? (a >> 3) : a;
    int64_t done = 0;
    while (done < count) {
        const auto element = static_cast<uint32_t>(first + static_cast<uint64_t>(done));
        const uint32_t pageKey = element / kPageSlots;
        if (page_ == nullptr || phase != phase_ || pageKey != pageKey_) Seek(phase, pageKey);
        const auto slot = static_cast<int>(element % kPageSlots);
        const auto run =
            static_cast<int>(std::min<int64_t>(int64_t{kPageSlots} - slot, count - done));
        // Ten words from address 13 take two rounds: slot 5, run 3, mask 0xE0 on page 1, then slot
        // 0, run 7, mask 0x7F on page 2.
        const auto mask = static_cast<uint8_t>(((1u << run) - 1) << slot);
        // Elements created earlier must not be counted again, or size() would drift from the
        // created masks.
        const auto fresh = static_cast<uint8_t>(mask & ~page_[kCreatedMask]);
        buffers_.elements_ += static_cast<uint64_t>(__builtin_popcount(fresh));
        page_[kCreatedMask] = static_cast<uint8_t>(page_[kCreatedMask] | mask);
        page_[kEmptyMask] = static_cast<uint8_t>(page_[kEmptyMask] & ~mask);
        uint8_t* to = page_ + kPageHeader + ptrdiff_t{slot} * width_;
        const uint8_t* from = wire + done * width_;
        if (width_ == 1) {
            std::memcpy(to, from, static_cast<size_t>(run));
        } else {
            // Station buffers hold a word low byte first, as the host does.
            for (ptrdiff_t k = 0; k < run; ++k) {
                to[2 * k] = from[2 * k + 1];
                to[2 * k + 1] = from[2 * k];
            }
        }
        done += run;
    }
}

StationBuffers::Element StationBuffers::FindStationBuffer(int32_t station, int32_t areaCode,
                                                          int32_t address) {
    // The temporary cursor starts without a table, so each call pays for both look-ups. The
    // Element points into the page, not the cursor, and outlives it.
    return Cursor(*this, station, areaCode).At(address);
}

}  // namespace vexolan::image
