// The poll policy at work on the lists: stations that rest and the blocks
// split where the PLC lacks addresses, as the scheduler and the dispatch of
// answers consult and feed them.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <optional>
#include <utility>

#include "driver/vexolan_state.h"

using namespace vexolan;

void Vexolan::SetPollPolicy(const VexolanPollPolicy* record) {
    const PollPolicy read = ReadPollPolicy(record);
    QMutexLocker lock(&listMutex);
    // What a part of the policy learned goes with it.
    if (!read.restStations) {
        stationRests.clear();
        stationsHeard.clear();
    }
    if (!read.learnHoles) ForgetSplits();
    // A lower cap holds for what rests already.
    for (lists::BlockSplit& split : splits) split.LimitWaits(read.restCapPasses);
    stationRests.LimitTo(read.restCapPasses);
    if (!read.active()) passSteps = 0;
    pollPolicy = read;
}

int Vexolan::StationRest(int station) {
    const ComInfo* ci = info();
    QMutexLocker lock(&listMutex);
    const int32_t key = ci != nullptr ? RestKey(station, *ci) : station;
    return stationRests.PassesLeft(key);
}

int Vexolan::BadAddress(int station, int areaCode, int offset, int count) {
    const ComInfo* ci = info();
    if (count < 1) return 0;
    QMutexLocker lock(&listMutex);
    const int32_t key = ci != nullptr ? RestKey(station, *ci) : station;
    for (const lists::BlockSplit& split : splits) {
        if (split.areaCode() != areaCode) continue;
        if ((ci != nullptr ? RestKey(split.station(), *ci) : split.station()) != key) continue;
        if (const int32_t code = split.BadCodeOver(offset, count)) return code;
    }
    return 0;
}

namespace {

// In single-station mode every record goes to the one station, whatever
// its station field says.
constexpr int32_t kTheStation = INT32_MIN;

bool NothingReceived(int32_t code) {
    return VexolanInGiveUpFamily(code, kVexolanGiveUpNothingReceived) ||
           VexolanInGiveUpFamily(code, kVexolanGiveUpAlternateNothingReceived);
}

// The exceptions that say the block reads addresses the PLC does not have.
bool MissingAddress(int32_t exceptionCode) {
    return exceptionCode == 2 || exceptionCode == 3;
}

}  // namespace

// The head block goes to the end of the cycle.
void Vexolan::RotateReadList() {
    if (pollPolicy.active()) NotePassStep();
    readList.Rotate();
}

int32_t Vexolan::RestKey(int32_t station, const ComInfo& ci) const {
    return ci.multiStation == 0 ? kTheStation : station;
}

int32_t Vexolan::SplitAtSlot(size_t slot) const {
    for (size_t i = 0; i < splits.size(); ++i)
        if (splits[i].slot() == slot) return static_cast<int32_t>(i);
    return -1;
}

// A write or one-shot read to a resting station goes out once.
void Vexolan::NoteProbe(const VarRecord& record, const ComInfo& ci) {
    policyFlight.probe =
        pollPolicy.restStations && stationRests.Resting(RestKey(record.station, ci));
}

// A skipped block counts as if polled: the pass and the polling cycle move on
// while every block rests, so the cycle still ends.
void Vexolan::SkipHead(ComInfo& ci) {
    if (ci.cycleDone == 0 && ++cycleIndex > readList.size()) {
        cycleIndex = 0;
        ci.cycleDone = 1;
    }
    RotateReadList();
}

void Vexolan::NotePassStep() {
    const int32_t split = SplitAtSlot(readList.HeadSlot());
    if (split >= 0) splits[static_cast<size_t>(split)].EndTurn();
    if (++passSteps >= readList.size()) {
        passSteps = 0;
        stationRests.PassEnded();
    }
}

// The head block of readList, or the next run of pieces of a split one,
// unless its station rests: then it is skipped, and so on for at most one
// pass. A resting station whose rest has run out sends its block as the
// probe. Returns whether a block was chosen (its frame is built, or it has
// none in this format and is left to FinishUnframed).
bool Vexolan::BuildPolicyRead(ComInfo& ci, bool modbus) {
    const int blocks = readList.size();
    for (int skipped = 0; skipped < blocks; ++skipped) {
        const int32_t key = RestKey(readList.HeadStation(), ci);
        const bool resting = pollPolicy.restStations && stationRests.Resting(key);
        if (resting && !stationRests.Due(key)) {
            SkipHead(ci);
            continue;
        }
        const int32_t at = pollPolicy.learnHoles ? SplitAtSlot(readList.HeadSlot()) : -1;
        std::optional<lists::PieceRun> run;
        if (at >= 0) {
            lists::BlockSplit& split = splits[static_cast<size_t>(at)];
            run = split.Next();
            if (!run) {
                // Every piece is a bad address sitting out its rest.
                SkipHead(ci);
                continue;
            }
            policyFlight.split = at;
            policyFlight.generation = splitsGeneration;
            policyFlight.run = *run;
        }
        policyFlight.probe = resting;
        if (run && run->end - run->begin < splits[static_cast<size_t>(at)].size()) {
            VarRecord part = readList.first();
            const lists::BlockSplit::Span span = splits[static_cast<size_t>(at)].SpanOf(*run);
            part.address = span.first;
            part.count = span.count;
            if (modbus)
                BuildModbusRead(part);
            else
                BuildPrivateRead(part);
        } else if (modbus) {
            BuildCyclicModbusRead();
        } else {
            BuildPrivateRead(readList.first());
        }
        return true;
    }
    return false;
}

// A resting station's transaction, and a cyclic block of a station not
// heard since the start that got nothing: the station is not known to be
// there, so one silence starts its rest. An address the PLC refused: asking
// again would be refused again.
bool Vexolan::TryOnce(const Outcome& outcome, const ComInfo& ci) const {
    if (pollPolicy.restStations) {
        if (policyFlight.probe) return true;
        if (listKind == ListKind::Read && NothingReceived(outcome.code) &&
            !stationsHeard.Heard(RestKey(frameQueue.first().var.station, ci)))
            return true;
    }
    if (!MissingAddress(answerException)) return false;
    return listKind == ListKind::Read ? pollPolicy.learnHoles : listKind != ListKind::None;
}

// What the transaction taught: a split block's pieces, a block that reads a
// missing address (split now), a station that answered or did not. Runs
// before the head moves.
PolicyVerdict Vexolan::LearnFromTransaction(const Outcome& outcome, const VarRecord& served,
                                            bool staleBlock, const ComInfo& ci) {
    PolicyVerdict verdict;
    const bool accepted = VexolanIsAccepted(outcome.code);
    const bool silent = !accepted && NothingReceived(outcome.code);
    const bool cyclic = listKind == ListKind::Read && !staleBlock;
    const bool missing = !accepted && MissingAddress(answerException);
    if (pollPolicy.learnHoles && cyclic) {
        const bool inSplit = policyFlight.split >= 0 &&
                             policyFlight.generation == splitsGeneration &&
                             static_cast<size_t>(policyFlight.split) < splits.size();
        const lists::BlockSplit::Verdict learned = accepted  ? lists::BlockSplit::Verdict::Accepted
                                                   : missing ? lists::BlockSplit::Verdict::Exception
                                                             : lists::BlockSplit::Verdict::Failed;
        if (inSplit) {
            lists::BlockSplit& split = splits[static_cast<size_t>(policyFlight.split)];
            split.Learn(policyFlight.run, learned, answerException, pollPolicy.restCapPasses);
            verdict.keepHead = split.TurnGoesOn();
        } else if (missing) {
            const size_t slot = readList.HeadSlot();
            lists::BlockSplit split(slot, served.areaCode, served.station, readList.PiecesAt(slot));
            split.Learn(lists::PieceRun{0, split.size()}, lists::BlockSplit::Verdict::Exception,
                        answerException, pollPolicy.restCapPasses);
            splits.push_back(std::move(split));
        }
        // The station answered: it is there, and its queued work stays.
        if (missing) verdict.keepQueued = true;
    }
    // An exception answer to a write or a one-shot read gives up that
    // request alone: the station answered, its other queued work stays.
    if (!accepted && answerException != 0 && listKind != ListKind::Read) verdict.keepQueued = true;
    if (pollPolicy.restStations) {
        const int32_t key = RestKey(served.station, ci);
        if (accepted) stationsHeard.Accepted(key);
        if (!silent) {
            stationRests.Answered(key);
        } else if (cyclic) {
            verdict.restAfter = true;
            verdict.keepQueued = true;
        }
        if (policyFlight.probe) verdict.keepQueued = true;
    }
    return verdict;
}

// The rest starts (or grows) once the block has moved on, so that the pass
// its give-up ended does not count toward it.
void Vexolan::RestAfter(const VarRecord& served, const ComInfo& ci) {
    stationRests.NothingReceived(RestKey(served.station, ci), pollPolicy.restCapPasses);
}
