// Per-station copy of PLC memory in multi-station mode: one element for
// every (station, area code, address) ever touched, holding nothing yet
// (empty) or its value: one byte for a bit area (bit k is bit address + k,
// the address a multiple of 8 as every reader uses it), two bytes low first
// for a word area.
//
// The elements are kept compactly, a few bytes each: per (station, area) a
// table of pages of eight neighbouring elements, found through an
// open-addressed index of the pages. A look-up costs one hash probe at any
// number of elements, and none at all for the next element of the same page,
// which is how every block is walked (see Cursor).
#ifndef VEXOLAN_IMAGE_STATION_BUFFERS_H
#define VEXOLAN_IMAGE_STATION_BUFFERS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "image/register_image.h"

// The tests' view of the buffers (tests/support/vexolan_exposed.h).
struct StationBuffersExposed;

namespace vexolan::image {

class StationBuffers {
    struct Table;

  public:
    // One element, found or created by FindStationBuffer or a Cursor. A
    // default Element stands for a key outside every area: it reads as
    // empty and ignores writes. Valid until the next element is created.
    class Element {
      public:
        Element() = default;
        bool IsEmpty() const { return page_ == nullptr || (page_[kEmptyMask] & bit_) != 0; }
        // Byte i (0, or 1 for a word's high byte) of the value; 0 when empty
        // and for a byte the element does not have (1 of a bit byte).
        uint8_t Byte(int i) const {
            return IsEmpty() || i < 0 || i >= width_ ? 0 : page_[value_ + i];
        }
        // Fills the element: bit areas take `low` only.
        void Fill(uint8_t low, uint8_t high = 0) {
            if (page_ == nullptr) return;
            page_[kEmptyMask] = static_cast<uint8_t>(page_[kEmptyMask] & ~bit_);
            page_[value_] = low;
            if (width_ == 2) page_[value_ + 1] = high;
        }
        // Empties the element; it reads as zero until it is filled again.
        void Clear() {
            if (page_ != nullptr)
                page_[kEmptyMask] = static_cast<uint8_t>(page_[kEmptyMask] | bit_);
        }

      private:
        friend class StationBuffers;
        Element(uint8_t* page, int slot, int width)
            : page_(page),
              bit_(static_cast<uint8_t>(1u << slot)),
              width_(static_cast<uint8_t>(width)),
              value_(static_cast<uint8_t>(kPageHeader + slot * width)) {}
        uint8_t* page_ = nullptr;
        uint8_t bit_ = 0;
        uint8_t width_ = 0;
        uint8_t value_ = 0;
    };

    // The element of this key, created with a zero value on first touch.
    // Area codes 0 to 5 only, addresses inside the area (bit addresses 0 to
    // 8 * 8193 - 1, word addresses 0 to 65535); any other key yields the
    // default Element and creates nothing. The caller holds imageMutex.
    Element FindStationBuffer(int32_t station, int32_t areaCode, int32_t address);

    // Walks the elements of one station and area, as decoding, echoing and
    // screen reads do block by block: the table and page of the last
    // element are kept, so the next address in the same page costs no
    // look-up. One cursor at a time: a page made through another one may
    // move the pages this one knows.
    class Cursor {
      public:
        Cursor(StationBuffers& buffers, int32_t station, int32_t areaCode)
            : buffers_(buffers),
              station_(station),
              areaCode_(areaCode),
              limit_(static_cast<uint32_t>(VexolanAreaElements(areaCode))),
              bits_(VexolanIsBitArea(areaCode)) {}
        // As FindStationBuffer for (station, areaCode, address).
        Element At(int32_t address);
        // Fills `count` neighbouring elements from `address` on (words, or
        // the bytes of a bit area at addresses 8 apart) from the data bytes
        // of an answer: a word high byte first, as on the wire; a bit byte
        // as it is. Every address must lie inside the area. A page at a
        // time: decoding a whole answer marks eight elements at once.
        void FillFromWire(int32_t address, int64_t count, const uint8_t* wire);

      private:
        void Seek(uint32_t phase, uint32_t pageKey);
        StationBuffers& buffers_;
        int32_t station_;
        int32_t areaCode_;
        uint32_t limit_;  // addresses in the area: 0 for a code that selects none
        bool bits_;
        Table* table_ = nullptr;
        uint8_t* page_ = nullptr;
        int width_ = 0;
        uint32_t phase_ = 0;
        uint32_t pageKey_ = 0;
        uint32_t pageIndex_ = 0;
    };

    // Elements created so far.
    int size() const { return static_cast<int>(elements_); }

    StationBuffers();
    ~StationBuffers();
    StationBuffers(const StationBuffers&) = delete;
    StationBuffers& operator=(const StationBuffers&) = delete;

  private:
    // The tests' view walks every element.
    friend struct ::StationBuffersExposed;
    // Calls visit(station, areaCode, address, element) for every element, in
    // no particular order.
    template <typename Visit>
    void ForEach(Visit&& visit);

    // A page: its key (element number / 8, low byte first), a created and an
    // empty mask, then eight values of `width` bytes.
    static constexpr int kPageKey = 0;
    static constexpr int kCreatedMask = 2;
    static constexpr int kEmptyMask = 3;
    static constexpr int kPageHeader = 4;
    static constexpr uint32_t kPageSlots = 8;

    Table& TableOf(int32_t station, int32_t areaCode, int32_t phase);
    void GrowTableIndex();

    // Every table, and an open-addressed index of them by key (null for a
    // free slot), a power of two in size and at most half full.
    std::vector<std::unique_ptr<Table>> tables_;
    std::vector<Table*> tableIndex_;
    uint64_t elements_ = 0;
};

// ---- Internals, for the inline paths ---------------------------------------

// One (station, area, phase) table. Bit areas hold one byte per element and
// are numbered by bit address / 8; the rare bit blocks that do not start on
// a byte boundary (a queued one-shot read at a bit address such as 13) get a
// table of their own per phase (address mod 8), so that the usual, aligned
// elements stay dense.
struct StationBuffers::Table {
    uint64_t key = 0;
    int32_t station = 0;
    int32_t areaCode = 0;
    int32_t phase = 0;
    int width = 1;   // bytes per value
    int stride = 0;  // bytes per page
    // Open-addressed page index: page numbers in `pages`, kNoPage for a free
    // slot; its size is a power of two kept at most three quarters full.
    std::vector<uint16_t> index;
    // pageCount pages of `stride` bytes, room for pageRoom.
    std::unique_ptr<uint8_t[]> pages;
    uint32_t pageCount = 0;
    uint32_t pageRoom = 0;

    static constexpr uint16_t kNoPage = 0xFFFF;
    uint8_t* Page(uint32_t n) const { return &pages[size_t{n} * static_cast<size_t>(stride)]; }
    uint16_t KeyOf(uint32_t n) const {
        const uint8_t* p = Page(n);
        return static_cast<uint16_t>(p[kPageKey] | (p[kPageKey + 1] << 8));
    }
    // The page of this key, made (zeroed, no element created) when it has
    // none yet. `guess` is tried first: the pages of one block are made one
    // after another, so the next page of a walk is usually the next one.
    uint32_t FindOrAdd(uint16_t pageKey, uint32_t guess) {
        if (guess < pageCount && KeyOf(guess) == pageKey) return guess;
        return Lookup(pageKey);
    }

  private:
    uint32_t Lookup(uint16_t pageKey);
    size_t Home(uint16_t pageKey) const;
    void Grow();
};

inline StationBuffers::Element StationBuffers::Cursor::At(int32_t address) {
    const auto a = static_cast<uint32_t>(address);  // a negative address lands above the limit
    if (a >= limit_) return Element();
    const uint32_t phase = bits_ ? (a & 7) : 0;
    const uint32_t element = bits_ ? (a >> 3) : a;
    const uint32_t pageKey = element / kPageSlots;
    if (page_ == nullptr || phase != phase_ || pageKey != pageKey_) Seek(phase, pageKey);
    const auto slot = static_cast<int>(element % kPageSlots);
    const auto bit = static_cast<uint8_t>(1u << slot);
    if ((page_[kCreatedMask] & bit) == 0) {
        // A new element holds a zero value: its page was zeroed when made.
        page_[kCreatedMask] = static_cast<uint8_t>(page_[kCreatedMask] | bit);
        ++buffers_.elements_;
    }
    return Element(page_, slot, width_);
}

template <typename Visit>
void StationBuffers::ForEach(Visit&& visit) {
    for (const std::unique_ptr<Table>& table : tables_) {
        const int64_t step = VexolanIsBitArea(table->areaCode) ? 8 : 1;
        for (uint32_t p = 0; p < table->pageCount; ++p) {
            uint8_t* page = table->Page(p);
            const int64_t key = page[kPageKey] | (page[kPageKey + 1] << 8);
            for (int slot = 0; slot < static_cast<int>(kPageSlots); ++slot) {
                if ((page[kCreatedMask] & (1u << slot)) == 0) continue;
                const int64_t element = key * int64_t{kPageSlots} + slot;
                visit(table->station, table->areaCode,
                      static_cast<int32_t>(element * step + table->phase),
                      Element(page, slot, table->width));
            }
        }
    }
}

}  // namespace vexolan::image

#endif  // VEXOLAN_IMAGE_STATION_BUFFERS_H
