/*
 * Replays a recorded ledger of queue calls and finished transactions against a model of the line's
 * two queues, and reports where the record and the model disagree. Events are taken in ledger
 * order: requests enter the write or one-shot queue, and each finish of that kind is matched with
 * the front of its queue. A give-up then empties both queues, so every later check depends on the
 * state left by earlier events. Wrong queue lengths or unmatched transactions end the replay
 * early, while wrong callbacks or status codes are only noted.
 */
#include "ledger.h"

#include <algorithm>
#include <deque>

#include "vexolan/vexolan.h"

namespace faults {
namespace {

// The queues stop growing here on the normal path.
constexpr size_t kQueueLimit = kVexolanQueueLimit;

std::string Ids(int hostKey, int hostItem) {
    return "(" + std::to_string(hostKey) + "," + std::to_string(hostItem) + ")";
}

// One-shot reads share the read access kind, so the ids tell them apart: (0,-1) marks a cyclic
// read, which has no queue entry to match.
bool IsCyclic(const Finished& f) {
    return f.accessKind == kVexolanRead && f.hostKey == 0 && f.hostItem == -1;
}

// Compares without regard to order but with regard to duplicates: two equal callbacks do not match
// one. The vectors are taken by value because both get sorted here.
bool SameCallbacks(std::vector<CallbackSeen> a, std::vector<CallbackSeen> b) {
    const auto key = [](const CallbackSeen& c) {
        return std::make_tuple(c.hostKey, c.hostItem, c.outcome);
    };
    const auto less = [&](const CallbackSeen& x, const CallbackSeen& y) { return key(x) < key(y); };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [&](const CallbackSeen& x, const CallbackSeen& y) { return key(x) == key(y); });
}

std::string Describe(const std::vector<CallbackSeen>& callbacks) {
    std::string text = "[";
    for (const CallbackSeen& c : callbacks)
        text += " " + Ids(c.hostKey, c.hostItem) + "->" + std::to_string(c.outcome);
    return text + " ]";
}

class Replayer {
  public:
    // Results are sized up front so that a ledger index is also the index of its result. If two
    // reads share the same ids, the later one wins in the map and gets all callbacks counted for
    // those ids.
    Replayer(const Ledger& ledger, int station) : l_(ledger), station_(station) {
        r_.writes.resize(l_.writes.size());
        r_.reads.resize(l_.reads.size());
        for (size_t i = 0; i < l_.reads.size(); ++i)
            readByIds_[{l_.reads[i].hostKey, l_.reads[i].hostItem}] = i;
    }

    // Good for one call only, since the result is moved out and the queues keep their final state.
    Replay Run() {
        for (const Ledger::Event& e : l_.events) {
            // Once the model and the record differ, later comparisons would only repeat that first
            // difference. This note bypasses the cap in Problem, so it appears even when the list
            // is full.
            if (diverged_) {
                r_.problems.push_back("replay stopped at the first departure");
                return std::move(r_);
            }
            switch (e.kind) {
                case Ledger::Kind::Write:
                    QueueWrite(e.index);
                    break;
                case Ledger::Kind::Read:
                    QueueRead(e.index);
                    break;
                case Ledger::Kind::Finish:
                    Finish(e.index);
                    break;
            }
        }
        for (size_t w : writeQ_)
            Problem("write " + Describe(l_.writes[w]) + " still queued after the line healed");
        if (!onceQ_.empty())
            Problem(std::to_string(onceQ_.size()) +
                    " one-shot read request(s) still queued after the line healed");
        return std::move(r_);
    }

  private:
    struct Piece {
        size_t read;
        size_t piece;
    };

    // Keeps the first 25 texts and silently discards the rest, so the size of the list is not a
    // count of all problems.
    void Problem(const std::string& text) {
        constexpr size_t kShown = 25;
        if (r_.problems.size() < kShown) r_.problems.push_back(text);
    }
    // Only sets the flag; the calling handler decides whether to go on, and Run stops before the
    // next event.
    void Departure(const std::string& text) {
        Problem(text);
        diverged_ = true;
    }

    // Values and host ids are left out on purpose of the match: a newer write replaces an older
    // one even if these differ.
    bool SameTarget(size_t a, size_t b) const {
        const WriteEntry& x = l_.writes[a];
        const WriteEntry& y = l_.writes[b];
        return x.area == y.area && x.address == y.address && x.count == y.count;
    }

    // A waiting write to the same target takes the newer one's place; the
    // head is being sent and is never touched.
    void QueueWrite(size_t w) {
        bool placed = false;
        // With queue [4,7] and write 9 aimed at the target of 7, write 7 becomes Replaced with 9
        // as its last field and the queue becomes [4,9]. The newer write inherits the position,
        // and the length stays 2.
        if (writeQ_.size() >= 2) {
            for (size_t j = 1; j < writeQ_.size() && !placed; ++j) {
                if (SameTarget(writeQ_[j], w)) {
                    r_.writes[writeQ_[j]] = {WriteFate::Replaced, 0, w};
                    writeQ_[j] = w;
                    placed = true;
                }
            }
        }
        // Replacement works even in a full queue. A write that finds neither a match nor room is
        // not queued, and the length compared below stays at the limit.
        if (!placed && writeQ_.size() < kQueueLimit) writeQ_.push_back(w);
        const WriteEntry& entry = l_.writes[w];
        if (static_cast<size_t>(entry.queueLength) != writeQ_.size())
            Departure("SetRegisterData " + Describe(entry) + " returned queue length " +
                      std::to_string(entry.queueLength) + ", the queue holds " +
                      std::to_string(writeQ_.size()));
    }

    void QueueRead(size_t r) {
        const ReadEntry& entry = l_.reads[r];
        // Each piece takes its own slot, so a long read can be queued in part when the limit is
        // reached. The recorded length is compared once, after the last piece.
        for (size_t p = 0; p < entry.pieces.size(); ++p)
            if (onceQ_.size() < kQueueLimit) onceQ_.push_back({r, p});
        if (static_cast<size_t>(entry.queueLength) != onceQ_.size())
            Departure("AddListOnceReadVar " + Ids(entry.hostKey, entry.hostItem) +
                      " returned queue length " + std::to_string(entry.queueLength) +
                      ", the queue holds " + std::to_string(onceQ_.size()));
    }

    void FinishWrite(size_t k, const Finished& f, bool giveUp) {
        if (writeQ_.empty()) {
            Departure("write transaction " + Describe(f) + " ended with no write queued");
            return;
        }
        const size_t head = writeQ_.front();
        writeQ_.pop_front();
        const WriteEntry& w = l_.writes[head];
        // A mismatch is reported, but the head is still taken as the write that ended and receives
        // the fate below.
        if (f.hostKey != w.hostKey || f.hostItem != w.hostItem || f.area != w.area ||
            f.address != w.address || f.count != w.count || f.station != station_)
            Departure("write transaction " + Describe(f) + " ended, but the write sent was " +
                      Describe(w));
        r_.writes[head] = {giveUp ? WriteFate::GivenUp : WriteFate::Accepted, f.status, k};
        r_.sentWrites.push_back(head);
    }

    // Adds to expected the callback this finish should cause. A read of three pieces expects none
    // after the first two and one with outcome 1 after the third; a give-up on any piece expects
    // outcome 2 at once.
    void FinishOnceRead(const Finished& f, bool giveUp, std::vector<CallbackSeen>& expected) {
        if (onceQ_.empty()) {
            Departure("one-shot read " + Describe(f) + " ended with no one-shot read queued");
            return;
        }
        const Piece head = onceQ_.front();
        onceQ_.pop_front();
        const ReadEntry& read = l_.reads[head.read];
        const ReadPiece& piece = read.pieces[head.piece];
        if (f.hostKey != read.hostKey || f.hostItem != read.hostItem || f.area != read.area ||
            f.address != piece.address || f.count != piece.count || f.station != station_)
            Departure("one-shot read " + Describe(f) + " ended, but the request sent was " +
                      Ids(read.hostKey, read.hostItem) + " area " + std::to_string(read.area) +
                      " address " + std::to_string(piece.address) + " count " +
                      std::to_string(piece.count));
        ReadOutcome& o = r_.reads[head.read];
        if (giveUp) {
            o.fate = ReadFate::GivenUp;
            o.status = f.status;
            expected.push_back({read.hostKey, read.hostItem, 2});
            return;
        }
        o.piecesRead.push_back(head.piece);
        // The variable is read once its last waiting piece is.
        const bool more = std::any_of(onceQ_.begin(), onceQ_.end(),
                                      [&](const Piece& p) { return p.read == head.read; });
        if (!more) {
            o.fate = ReadFate::Read;
            expected.push_back({read.hostKey, read.hostItem, 1});
        }
    }

    // A give-up drops every queued write and one-shot read of the line.
    void DropAll(size_t k, int status) {
        for (size_t w : writeQ_) r_.writes[w] = {WriteFate::Dropped, status, k};
        for (const Piece& p : onceQ_) {
            ReadOutcome& o = r_.reads[p.read];
            // A read with several queued pieces is marked at the first one. The read whose piece
            // just failed is already GivenUp and keeps that fate, though its remaining pieces are
            // cleared too.
            if (o.fate == ReadFate::Waiting) {
                o.fate = ReadFate::Dropped;
                o.status = status;
            }
        }
        writeQ_.clear();
        onceQ_.clear();
    }

    // The handler must run before DropAll, because it pops the transaction that failed and gives
    // it GivenUp rather than Dropped. DropAll adds nothing to expected, so dropped reads must stay
    // without callbacks, as must writes and cyclic reads.
    void Finish(size_t k) {
        const Finished& f = l_.finished[k];
        if (!IsDocumentedStatus(f.status, f.hostKey))
            Problem("status " + std::to_string(f.status) + " is no documented code for " +
                    Describe(f));
        const bool giveUp = IsGiveUp(f.status);
        if (giveUp) ++r_.giveUpsByCode[f.status];
        std::vector<CallbackSeen> expected;
        if (f.accessKind == 1) {
            FinishWrite(k, f, giveUp);
        } else if (IsCyclic(f)) {
            // A failed cyclic read counts no block, yet it still empties both queues below.
            if (!giveUp) ++r_.cyclicBlocks[{f.area, f.address, f.count}];
        } else {
            FinishOnceRead(f, giveUp, expected);
        }
        if (giveUp) DropAll(k, f.status);
        if (!SameCallbacks(expected, f.callbacks))
            Problem("after " + Describe(f) + " the callbacks were " + Describe(f.callbacks) +
                    ", expected " + Describe(expected));
        // Counts what was recorded, not what was expected; callbacks with ids of no known read are
        // skipped here.
        for (const CallbackSeen& c : f.callbacks) {
            const auto it = readByIds_.find({c.hostKey, c.hostItem});
            if (it != readByIds_.end()) ++r_.reads[it->second].callbacks;
        }
    }

    // Held by reference, so the ledger must outlive the replayer.
    const Ledger& l_;
    const int station_;
    Replay r_;
    // Holds indices into the ledger's writes, with the one being sent at the front.
    std::deque<size_t> writeQ_;
    std::deque<Piece> onceQ_;
    std::map<std::pair<int, int>, size_t> readByIds_;
    bool diverged_ = false;
};

}  // namespace

bool IsGiveUp(int status) {
    return VexolanIsGivenUp(status);
}

// Give-up codes are built from the reason and the host key, so a code valid for one key can be
// undocumented for another. The accepted status does not depend on the key.
bool IsDocumentedStatus(int status, int hostKey) {
    if (status == kVexolanAccepted) return true;
    return status == VexolanGiveUpCode(kVexolanGiveUpBadCheck, hostKey) ||
           status == VexolanGiveUpCode(kVexolanGiveUpNothingReceived, hostKey) ||
           status == VexolanGiveUpCode(kVexolanGiveUpWrongLength, hostKey);
}

Replay ReplayLedger(const Ledger& ledger, int station) {
    return Replayer(ledger, station).Run();
}

std::string Describe(const WriteEntry& w) {
    std::string text = Ids(w.hostKey, w.hostItem) + " area " + std::to_string(w.area) +
                       " address " + std::to_string(w.address) + " values";
    for (int v : w.values) text += " " + std::to_string(v);
    return text;
}

std::string Describe(const Finished& f) {
    return Ids(f.hostKey, f.hostItem) + " access " + std::to_string(f.accessKind) + " area " +
           std::to_string(f.area) + " address " + std::to_string(f.address) + " count " +
           std::to_string(f.count) + " station " + std::to_string(f.station) + " status " +
           std::to_string(f.status);
}

}  // namespace faults
