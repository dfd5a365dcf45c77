// The screen variables with what is known of each: its last values read
// from the driver's image and whether they are real. A variable is `never
// read` until every block that covers it has been answered, `good` from
// then on with the age of its oldest block's last good answer, and `stale`
// from a give-up of one of its blocks until that block's next good answer.
// Where blocks overlap (a block the driver split into pieces after a
// give-up), each element goes by the block that covered it last. A variable
// is a `bad address` once the driver has learned that the PLC does not have
// its address, until a block that covers it is answered again. Values are
// taken from the driver only when a block answer has brought them, so a
// value shown is one the PLC held.
//
// Thread-safe: the link loop reports block outcomes, any thread reads.
#ifndef VEXOLAN_HOST_VAR_TABLE_H
#define VEXOLAN_HOST_VAR_TABLE_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "drive/quality.h"
#include "input/var_file.h"
#include "vexolan/vexolan.h"

namespace host {

class DriverLibrary;

struct VarState {
    std::vector<uint16_t> raw;  // words, or bits 0/1; empty until first read
    Quality quality = Quality::NeverRead;
    int64_t lastGoodUs = 0;  // monotonic (NowUs); the age is now - lastGoodUs
    uint64_t version = 0;    // the table's version when raw, quality or giveups last changed
    uint64_t giveups = 0;    // give-ups of the cyclic blocks that cover it
    bool resting = false;    // its station rests: its blocks are not polled for now
    int badAddress = 0;      // the exception (2 or 3) of a learned bad address; 0: none
    bool linkDown = false;   // stale because the link went down
};

class VarTable {
  public:
    // `multiStation`: blocks are told apart by station too.
    VarTable(std::vector<ScreenVar> vars, bool multiStation);

    // Fixed for the run; safe to read from any thread without a lock.
    const std::vector<ScreenVar>& vars() const { return vars_; }

    // The link loop, after a cyclic block's transaction has finished.
    void BlockAnswered(const VarRecord& block, const DriverLibrary& driver, int64_t nowUs);
    // `badAddress`, when given, says for a variable of the block whether the
    // driver has learned that the PLC does not have its address: the
    // exception code, else 0. Returns the variables that became bad
    // addresses now; `known` (when given) is set when every variable of the
    // block was a bad address already (the rare poll of a learned hole).
    // `linkDown`: given up while the link is down.
    std::vector<size_t> BlockGivenUp(
        const VarRecord& block, const std::function<int(const ScreenVar&)>& badAddress = nullptr,
        bool* known = nullptr, bool linkDown = false);
    // The link went down: every block answered so far is stale at once, so
    // no value is shown good while nothing can reach the PLC; each stays so
    // until its block's next good answer.
    void LinkDown();
    // The variables of `station` (all of them in single-station mode) rest
    // or no longer rest. At the start of a rest every block of theirs is
    // taken as given up: none of them is polled until the rest ends, and
    // each is good again only once answered again.
    void SetResting(int station, bool resting);

    // Any thread.
    VarState State(size_t index) const;
    // The rows whose values or quality changed after `since` (a version from
    // an earlier call, 0 for all), and the table's version now.
    uint64_t ChangedSince(uint64_t since, std::vector<std::pair<size_t, VarState>>* rows) const;
    // The lastGoodUs of every row, in one copy: ages move without a change.
    void LastGood(std::vector<int64_t>* lastGoodUs) const;
    // Rows of each quality.
    void CountQualities(size_t* neverRead, size_t* good, size_t* stale,
                        size_t* badAddress = nullptr) const;

  private:
    struct Block {
        int64_t start = 0, end = 0;  // elements: bits or words
        int64_t lastGoodUs = 0;
        uint64_t lastOutcome = 0;  // the table's version at its last answer or give-up
        bool stale = false;
        bool linkDown = false;  // stale since the link went down
        std::vector<size_t> vars;
    };
    struct Row {
        VarState state;
        std::vector<size_t> blocks;
        bool everGood = false;
    };
    using BlockKey = std::tuple<int, int, int64_t, int64_t>;  // area, station, start, end

    Block& BlockOf(const VarRecord& record);
    void Recompute(size_t index);
    void Read(size_t index, const DriverLibrary& driver);

    const std::vector<ScreenVar> vars_;
    const bool multiStation_;
    // Per (area, station): variable indices by offset, and the furthest end
    // among the first k of them, to find the variables a block covers.
    std::map<std::pair<int, int>, std::pair<std::vector<size_t>, std::vector<int64_t>>> byOffset_;

    mutable std::mutex mutex_;
    uint64_t version_ = 1;  // above every row's first version, so 0 asks for all
    std::vector<Row> rows_;
    std::vector<Block> blocks_;
    std::map<BlockKey, size_t> blockIndex_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_VAR_TABLE_H
