/*
 * Keeps the latest raw words, a quality and a last-good time for each screen variable, fed by what
 * the driver reports about its blocks. The constructor sorts the variables by offset within area
 * and station; BlockOf links a block to the variables it overlaps the first time that block is
 * reported. BlockAnswered re-reads those variables and BlockGivenUp marks the block stale, and
 * both end in Recompute. Each report raises version_, and changed rows are stamped with it so that
 * ChangedSince can pick them out. BlockOf, Read and Recompute take no lock themselves: their
 * callers hold mutex_.
 */
#include "var_table.h"

#include <algorithm>

#include "driver_library.h"

namespace host {

VarTable::VarTable(std::vector<ScreenVar> vars, bool multiStation)
    : vars_(std::move(vars)), multiStation_(multiStation), rows_(vars_.size()) {
    for (size_t i = 0; i < vars_.size(); ++i) {
        // Outside multi-station mode every station folds to 0, here and in BlockOf, so the two
        // keys match whatever station a record carries.
        byOffset_[{vars_[i].area, multiStation_ ? vars_[i].station : 0}].first.push_back(i);
    }
    for (auto& [key, group] : byOffset_) {
        auto& [order, furthest] = group;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return vars_[a].offset < vars_[b].offset; });
        // furthest[k] is the largest end among the first k + 1 variables in order. Extents 0..100
        // and 10..12 give 100, 100, so a long early variable is not lost behind short later ones.
        int64_t end = 0;
        for (size_t i : order) {
            end = std::max(end, int64_t{vars_[i].offset} + vars_[i].count);
            furthest.push_back(end);
        }
    }
}

VarTable::Block& VarTable::BlockOf(const VarRecord& record) {
    const int station = multiStation_ ? record.station : 0;
    // Bit blocks start on a byte and count bytes.
    const int64_t start = record.address;
    const int64_t end = start + (VexolanIsBitArea(record.areaCode) ? int64_t{8} * record.count
                                                                   : int64_t{record.count});
    const BlockKey key{record.areaCode, station, start, end};
    const auto found = blockIndex_.find(key);
    if (found != blockIndex_.end()) return blocks_[found->second];

    const size_t id = blocks_.size();
    blockIndex_.emplace(key, id);
    // An id is the block's index; blocks are only appended here, so the ids held in blockIndex_
    // and in the rows stay good.
    blocks_.push_back({start, end, 0, false, {}});
    Block& block = blocks_.back();
    const auto group = byOffset_.find({record.areaCode, station});
    if (group != byOffset_.end()) {
        const auto& [order, furthest] = group->second;
        // The variables that start before the block's end, walked back while
        // any of them may still reach into the block.
        size_t hi = static_cast<size_t>(
            std::partition_point(order.begin(), order.end(),
                                 [&](size_t i) { return vars_[i].offset < end; }) -
            order.begin());
        // For a block 50..60 and variables 0..100 and 10..12, both are visited because furthest is
        // 100, but only the first is linked.
        while (hi > 0 && furthest[hi - 1] > start) {
            const size_t i = order[--hi];
            if (int64_t{vars_[i].offset} + vars_[i].count > start) {
                block.vars.push_back(i);
                rows_[i].blocks.push_back(id);
            }
        }
    }
    return block;
}

void VarTable::Read(size_t index, const DriverLibrary& driver) {
    const ScreenVar& v = vars_[index];
    std::vector<uint16_t> raw;
    // When the read fails, the row keeps its old words and version.
    if (!driver.ReadElements(v.area, v.addressText, v.station, v.count, &raw)) return;
    Row& row = rows_[index];
    if (raw != row.state.raw) {
        row.state.raw = std::move(raw);
        row.state.version = version_;
    }
}

void VarTable::Recompute(size_t index) {
    Row& row = rows_[index];
    const ScreenVar& v = vars_[index];
    bool stale = false;
    int64_t oldest = INT64_MAX;
    std::vector<std::pair<int64_t, int64_t>> answered;
    for (size_t id : row.blocks) {
        const Block& b = blocks_[id];
        stale = stale || b.stale;
        if (b.lastGoodUs > 0) {
            answered.emplace_back(b.start, b.end);
            oldest = std::min(oldest, b.lastGoodUs);
        }
    }
    // Every element of the variable in some answered block?
    std::sort(answered.begin(), answered.end());
    int64_t covered = v.offset;
    for (const auto& [start, end] : answered) {
        // Blocks 8..14 and 14..24 cover a variable 10..20. With 15..24 as the second, element 14
        // is in no block and the walk stops.
        if (start > covered) break;
        covered = std::max(covered, end);
    }
    const bool whole = covered >= int64_t{v.offset} + v.count;
    Quality quality = Quality::NeverRead;
    // A failing block makes a variable Stale only if it was Good before; otherwise it stays
    // NeverRead.
    if (row.everGood && stale) {
        quality = Quality::Stale;
    } else if (whole && !stale) {
        quality = Quality::Good;
        row.everGood = true;
        // The oldest block time counts, as the value is only as fresh as its oldest part. A new
        // time alone does not stamp the row; LastGood hands the times out separately.
        row.state.lastGoodUs = oldest;
    }
    if (quality != row.state.quality) {
        row.state.quality = quality;
        row.state.version = version_;
    }
}

void VarTable::BlockAnswered(const VarRecord& record, const DriverLibrary& driver, int64_t nowUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    Block& block = BlockOf(record);
    // Zero means the block never answered, so a time of 0 is stored as 1.
    block.lastGoodUs = std::max<int64_t>(nowUs, 1);
    block.stale = false;
    for (size_t i : block.vars) {
        Read(i, driver);
        Recompute(i);
    }
}

void VarTable::BlockGivenUp(const VarRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    Block& block = BlockOf(record);
    block.stale = true;
    for (size_t i : block.vars) {
        ++rows_[i].state.giveups;
        rows_[i].state.version = version_;
        Recompute(i);
    }
}

VarState VarTable::State(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_.at(index).state;
}

uint64_t VarTable::ChangedSince(uint64_t since,
                                std::vector<std::pair<size_t, VarState>>* rows) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (since == 0 || rows_[i].state.version > since) rows->emplace_back(i, rows_[i].state);
    }
    return version_;
}

void VarTable::LastGood(std::vector<int64_t>* lastGoodUs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    lastGoodUs->resize(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) (*lastGoodUs)[i] = rows_[i].state.lastGoodUs;
}

void VarTable::CountQualities(size_t* neverRead, size_t* good, size_t* stale) const {
    std::lock_guard<std::mutex> lock(mutex_);
    *neverRead = *good = *stale = 0;
    for (const Row& row : rows_) {
        switch (row.state.quality) {
            case Quality::NeverRead:
                ++*neverRead;
                break;
            case Quality::Good:
                ++*good;
                break;
            case Quality::Stale:
                ++*stale;
                break;
        }
    }
}

}  // namespace host
