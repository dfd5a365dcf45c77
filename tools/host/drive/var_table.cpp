#include "drive/var_table.h"

#include <algorithm>

#include "drive/driver_library.h"

namespace host {

VarTable::VarTable(std::vector<ScreenVar> vars, bool multiStation)
    : vars_(std::move(vars)), multiStation_(multiStation), rows_(vars_.size()) {
    for (size_t i = 0; i < vars_.size(); ++i) {
        byOffset_[{vars_[i].area, multiStation_ ? vars_[i].station : 0}].first.push_back(i);
    }
    for (auto& [key, group] : byOffset_) {
        auto& [order, furthest] = group;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return vars_[a].offset < vars_[b].offset; });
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
    blocks_.push_back({start, end, 0, 0, false, false, {}});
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
    const int64_t first = v.offset;
    const int64_t last = int64_t{v.offset} + v.count;
    // The variable cut at every block edge inside it; each piece goes by the
    // block that covered it last.
    std::vector<int64_t> edges{first, last};
    for (size_t id : row.blocks) {
        for (const int64_t edge : {blocks_[id].start, blocks_[id].end})
            if (edge > first && edge < last) edges.push_back(edge);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    bool whole = true;
    bool stale = false;
    bool linkDown = false;
    int64_t oldest = INT64_MAX;
    for (size_t k = 0; k + 1 < edges.size(); ++k) {
        const Block* latest = nullptr;
        for (size_t id : row.blocks) {
            const Block& b = blocks_[id];
            const bool covers = b.start <= edges[k] && b.end >= edges[k + 1];
            if (covers && b.lastOutcome > 0 && (!latest || b.lastOutcome > latest->lastOutcome))
                latest = &b;
        }
        if (latest == nullptr) {
            whole = false;
        } else if (latest->stale) {
            stale = true;
            linkDown = linkDown || latest->linkDown;
        } else {
            oldest = std::min(oldest, latest->lastGoodUs);
        }
    }
    Quality quality = Quality::NeverRead;
    if (row.state.badAddress != 0) {
        quality = Quality::BadAddress;
    } else if (row.everGood && stale) {
        quality = Quality::Stale;
    } else if (whole && !stale) {
        quality = Quality::Good;
        row.everGood = true;
        row.state.lastGoodUs = oldest;
    }
    linkDown = linkDown && quality == Quality::Stale;
    if (quality != row.state.quality || linkDown != row.state.linkDown) {
        row.state.quality = quality;
        row.state.linkDown = linkDown;
        row.state.version = version_;
    }
}

void VarTable::BlockAnswered(const VarRecord& record, const DriverLibrary& driver, int64_t nowUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    Block& block = BlockOf(record);
    block.lastGoodUs = std::max<int64_t>(nowUs, 1);
    block.lastOutcome = version_;
    block.stale = false;
    block.linkDown = false;
    for (size_t i : block.vars) {
        // The PLC has the address after all (its map changed).
        rows_[i].state.badAddress = 0;
        Read(i, driver);
        Recompute(i);
    }
}

std::vector<size_t> VarTable::BlockGivenUp(const VarRecord& record,
                                           const std::function<int(const ScreenVar&)>& badAddress,
                                           bool* known, bool linkDown) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    Block& block = BlockOf(record);
    block.lastOutcome = version_;
    block.stale = true;
    std::vector<size_t> learned;
    bool allKnown = !block.vars.empty();
    block.linkDown = linkDown;
    for (size_t i : block.vars) {
        VarState& state = rows_[i].state;
        allKnown = allKnown && state.badAddress != 0;
        ++state.giveups;
        state.version = version_;
        if (badAddress) {
            const int exception = badAddress(vars_[i]);
            // Whatever value was held is not the PLC's to show any more.
            if (exception != 0) state.raw.clear();
            if (exception != 0 && state.badAddress == 0) learned.push_back(i);
            state.badAddress = exception;
        }
        Recompute(i);
    }
    if (known) *known = allKnown;
    return learned;
}

void VarTable::LinkDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    for (Block& block : blocks_) {
        if (block.lastOutcome == 0) continue;
        block.stale = true;
        block.linkDown = true;
        block.lastOutcome = version_;
    }
    for (size_t i = 0; i < rows_.size(); ++i) Recompute(i);
}

void VarTable::SetResting(int station, bool resting) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (multiStation_ && vars_[i].station != station) continue;
        Row& row = rows_[i];
        if (row.state.resting == resting) continue;
        row.state.resting = resting;
        row.state.version = version_;
        // The station's blocks are not polled while it rests: what they
        // last brought is no longer known to hold, until each is answered
        // again.
        if (resting) {
            for (size_t id : row.blocks) {
                blocks_[id].stale = true;
                blocks_[id].lastOutcome = version_;
            }
        }
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (!multiStation_ || vars_[i].station == station) Recompute(i);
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

void VarTable::CountQualities(size_t* neverRead, size_t* good, size_t* stale,
                              size_t* badAddress) const {
    std::lock_guard<std::mutex> lock(mutex_);
    *neverRead = *good = *stale = 0;
    if (badAddress) *badAddress = 0;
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
            case Quality::BadAddress:
                if (badAddress) ++*badAddress;
                break;
        }
    }
}

}  // namespace host
