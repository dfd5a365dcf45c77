#include "drive/link_loop.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "drive/driver_library.h"
#include "drive/event_log.h"
#include "drive/link_stats.h"
#include "drive/poll_policy.h"
#include "drive/request_book.h"
#include "drive/var_table.h"
#include "link/stop_signal.h"
#include "link/wall_clock.h"
#include "link/wire_text.h"

namespace host {
namespace {

// Passes whose median is the cycle predicted.
constexpr size_t kPassesForPrediction = 5;
// A probe's request: a read of a block, as every cyclic block is.
constexpr int kProbeRequestBytes = 8;

}  // namespace

LinkLoop::LinkLoop(const Options& options, DriverLibrary& driver, const ComInfo& info, Line& line,
                   RequestBook& requests, VarTable& table, LinkStats& stats, EventLog& events,
                   StopSignal& stop)
    : options_(options),
      driver_(driver),
      info_(info),
      line_(line),
      requests_(requests),
      table_(table),
      stats_(stats),
      events_(events),
      stop_(stop),
      resting_(driver.HasPollPolicy() && !options.noRest),
      learningHoles_(driver.HasPollPolicy() && !options.noHoleLearning),
      account_(line.timing(), options.retries),
      pacing_(options, driver) {}

LinkLoop::Kind LinkLoop::KindOf(const VarRecord& var) const {
    if (var.accessKind == kVexolanWrite) return Kind::Write;
    if (VexolanIsCyclicBlock(var)) return Kind::Cyclic;
    if (var.hostItem == kOnceReadItem) return Kind::OnceRead;
    if (var.hostItem == kReadBackItem) return Kind::ReadBack;
    return Kind::Other;
}

// A function 16 echo carries the address and quantity only, and an answer
// in the private format is judged by its length: such an echo cannot be
// told from the echo of an earlier write to the same target. When a request
// to the station went unanswered and its answer could still come, the echo
// may be that one. (Functions 5 and 6 echo the value, which the driver
// checks.)
bool LinkLoop::EchoInDoubt(const Exchange& ex) const {
    const bool sameShapeForAny = options_.privateFormat ||
                                 ex.function == kVexolanWriteMultipleRegisters ||
                                 ex.function == kVexolanWriteMultipleCoils;
    return sameShapeForAny && line_.AnswerMayBeLate(ex.station, ex.endUs);
}

void LinkLoop::Run() {
    bool idleOnce = false;
    while (!stop_.Requested()) {
        line_.KeepAlive();
        requests_.Feed();
        if (HoldForScanPeriod()) continue;

        const ComFrame* frame = driver_.ComCommunication();
        if (frame == nullptr) {
            // After a burst of writes or one-shot reads the driver answers one
            // call with no frame and then goes on: while requests of the tool
            // are on their way, ask again at once, and pause only when the
            // driver is idle twice in a row.
            const bool again = !idleOnce && !requests_.Idle();
            idleOnce = true;
            if (again) continue;
            // Without cyclic blocks an idle driver is as far as a pass gets.
            if (!passStarted_) nothingToPoll_ = true;
            if (resting_ && !rests_.empty()) {
                pacing_.Idle(line_.timing().pollUs, ProbeCostUs(), static_cast<int>(rests_.size()));
            }
            CheckBounds();
            stop_.SleepFor(line_.timing().pollUs);
            continue;
        }
        idleOnce = false;
        // What the frame was for: the frame is the driver's and may be gone
        // after DataCom.
        const VarRecord var = frame->var;
        const Exchange exchange = line_.Transact(*frame);
        if (exchange.stopped) break;
        // The moment the link goes down nothing on screen is known any more.
        if (!stats_.linkUp.load() && !linkDownMarked_) table_.LinkDown();
        linkDownMarked_ = !stats_.linkUp.load();
        const VarRecord* result = driver_.DataCom(&exchange.answer, exchange.answer.size());
        const int status = result->status;
        if (line_.tracing()) line_.Trace("= " + DescribeStatus(status));
        Account(exchange, var, status);
        CheckBounds();
    }
}

// After a pass, the next starts no sooner than --scan-period after the
// last one started. Only cyclic blocks wait: while a write or one-shot read
// is on its way the driver is asked at once, and it sends those first.
bool LinkLoop::HoldForScanPeriod() {
    if (options_.scanPeriodMs <= 0 || blocksPerPass_ == 0 || blocksThisPass_ < blocksPerPass_) {
        return false;
    }
    const int64_t wait = passStartUs_ + int64_t{options_.scanPeriodMs} * 1000 - NowUs();
    if (wait <= 0 || !requests_.Idle()) return false;
    CheckBounds();
    stop_.SleepFor(std::min(wait, line_.timing().pollUs));
    return true;
}

void LinkLoop::Account(const Exchange& ex, const VarRecord& var, int status) {
    stats_.busyUs.fetch_add(ex.endUs - ex.startUs);
    passBusyUs_ += ex.endUs - ex.startUs;
    const Kind kind = KindOf(var);
    const int exception = ex.exception;
    const bool wasResting = rests_.count(var.station) != 0;
    if (VexolanIsAccepted(status)) heard_.insert(var.station);
    if (kind == Kind::Cyclic) {
        const bool whole = ex.answeredWhole();
        // The station's own time-out and guard, as the line has learned them.
        LineTiming timing = line_.timing();
        const std::map<int, StationTiming> stations = stats_.Stations();
        if (const auto own = stations.find(var.station); own != stations.end()) {
            timing.timeoutUs = own->second.timeoutUs;
            timing.lateGuardUs = own->second.lateGuardUs;
            account_.SetStationTiming(var.station, timing.timeoutUs, timing.lateGuardUs);
        }
        // A sync answered before the request is line time the block took;
        // one that drew nothing stands in for the request's attempt.
        const int64_t cost = AttemptCostUs(timing, ex.request.size(), ex.expected, ex.answer.size(),
                                           ex.sent && whole) +
                             (ex.heldBack ? 0 : ex.syncUs);
        txCostUs_ += cost;
        if (!whole) txFailingUs_ += cost;
    }
    if (status == 0) {
        stats_.retries.fetch_add(1);
        return;
    }
    stats_.transactions.fetch_add(1);
    const bool givenUp = IsGivenUp(status);
    if (givenUp) stats_.CountGiveup(status, exception);
    // The rare poll of a learned hole draws its exception again: the event
    // that learned it has said so.
    bool knownHole = false;
    // With holes learned, a refused address is the station's answer: the
    // driver keeps the station's waiting work.
    const bool refusedAddress =
        learningHoles_ && kind == Kind::Cyclic && (exception == 2 || exception == 3);

    if (kind == Kind::Cyclic) {
        if (givenUp) {
            const auto badAddress = [&](const ScreenVar& v) {
                return driver_.VexolanBadAddress(v.station, v.area, v.offset, v.count);
            };
            const std::vector<size_t> learned = table_.BlockGivenUp(
                var, refusedAddress ? badAddress : std::function<int(const ScreenVar&)>(),
                &knownHole, !stats_.linkUp.load());
            for (size_t i : learned) PostLearnedHole(table_.vars()[i], exception);
        } else if (line_.SameShapeMayBeLate(ex)) {
            // The answer may be an earlier request's, come late: its values
            // are not shown as the PLC's, and the block is marked as after a
            // give-up until an answer that can only be its own.
            stats_.answersInDoubt.fetch_add(1);
            table_.BlockGivenUp(var, std::function<int(const ScreenVar&)>());
        } else {
            table_.BlockAnswered(var, driver_, ex.endUs);
        }
        NoteException2(var, exception, givenUp);
        CountPass(ex, var);
        NoteRest(var.station);
    }
    if (kind == Kind::Write || kind == Kind::OnceRead || kind == Kind::ReadBack) {
        requests_.Finished(var, status, givenUp ? exception : -1,
                           kind == Kind::Write && !givenUp && EchoInDoubt(ex));
    }
    if (givenUp) {
        // A write's give-up is shown with the write, and so is its
        // read-back's. While the link is down every block gives up in turn;
        // the link event has said so.
        // A known hole's rare poll and a resting station's probe fold
        // into one event each, with a count.
        if (kind != Kind::Write && kind != Kind::ReadBack && stats_.linkUp.load()) {
            PostGiveUp(var, kind, status, exception,
                       knownHole    ? EventFold::KnownHole
                       : wasResting ? EventFold::RestingProbe
                                    : EventFold::None);
        }
        if (!GiveUpKeepsQueued(resting_, learningHoles_,
                               {kind == Kind::Cyclic, status, exception, wasResting}))
            requests_.DropWaiting(var.station);
    }
    if (resting_ && kind != Kind::Cyclic) NoteRest(var.station);
}

void LinkLoop::PostLearnedHole(const ScreenVar& v, int exception) {
    Event e;
    e.type = EventType::Notice;
    PlaceEvent(e, options_.addressing(), v.area, v.offset);
    e.station = v.station;
    e.count = v.count;
    e.exception = exception;
    e.detail = v.name.toStdString() + " (area " + std::to_string(v.area) + " address " +
               v.shownAddress.toStdString() + " station " + std::to_string(v.station) +
               ") is a bad address: the PLC answers exception " + std::to_string(exception) + " (" +
               ExceptionName(exception) + ") for it alone; it is polled every " +
               std::to_string(pacing_.cap()) + " passes from now on";
    events_.Post(std::move(e));
}

// What a resting station's probe costs the line: its request, the time-out
// and what follows it.
int64_t LinkLoop::ProbeCostUs() const {
    return AttemptCostUs(line_.timing(), kProbeRequestBytes, 1, 0, false);
}

// Whether the driver lets `station` rest, told to the variables' qualities
// and the browser view when it changes.
void LinkLoop::NoteRest(int station) {
    if (!resting_) return;
    const int passes = driver_.VexolanStationRest(station);
    const auto found = rests_.find(station);
    const bool was = found != rests_.end();
    if (passes > 0) {
        rests_[station] = passes;
        if (!was) table_.SetResting(station, true);
    } else if (was) {
        rests_.erase(found);
        table_.SetResting(station, false);
    }
    if (was || passes > 0) stats_.SetRests(rests_);
}

void LinkLoop::PostGiveUp(const VarRecord& var, Kind kind, int status, int exception,
                          EventFold fold) {
    Event e = RecordEvent(EventType::GiveUp, var, status, exception, options_.addressing());
    e.fold = kind == Kind::Cyclic ? fold : EventFold::None;
    e.outcome = kind == Kind::Cyclic ? "cyclic read" : "one-shot read";
    e.id = kind == Kind::OnceRead ? static_cast<uint64_t>(var.hostKey) : 0;
    events_.Post(std::move(e));
}

// A device that numbers its registers from 0 answers a read of 40001 + n
// with exception 2 once n passes its last register; when that is true of
// every block of a station, say once what this driver sends.
void LinkLoop::NoteException2(const VarRecord& var, int exception, bool givenUp) {
    const int station = var.station;
    const std::tuple<int, int, int> block{var.areaCode, var.address, var.count};
    blocksOfStation_[station].insert(block);
    if (!givenUp) answeredStations_.insert(station);
    if (givenUp && exception == 2) exception2Blocks_[station].insert(block);
}

void LinkLoop::CountPass(const Exchange& ex, const VarRecord& var) {
    const PassAccount::BlockKey block{var.station, var.areaCode, var.address, var.count};
    const int64_t cost = txCostUs_;
    const int64_t failing = txFailingUs_;
    txCostUs_ = txFailingUs_ = 0;
    if (!passStarted_) {
        passStarted_ = true;
        passStartUs_ = ex.startUs;
        passBusyUs_ = ex.endUs - ex.startUs;
    } else if (!account_.Block(block, ex.request.size(), cost, failing)) {
        EndPass(ex);
    } else {
        ++blocksThisPass_;
        if (rests_.count(var.station)) passHasProbe_ = true;
        return;
    }
    account_.Block(block, ex.request.size(), cost, failing);
    blocksThisPass_ = 1;
    if (rests_.count(var.station)) passHasProbe_ = true;
}

// A block that went out in this pass has come round again: the pass ended
// where this exchange began.
void LinkLoop::EndPass(const Exchange& ex) {
    const int64_t took = ex.startUs - passStartUs_;
    stats_.lastCycleUs.store(took);
    stats_.cycleSumUs.fetch_add(took);
    std::vector<int> resting;
    for (const auto& entry : rests_) resting.push_back(entry.first);
    for (int station : resting) NoteRest(station);
    BusBudget budget = account_.Close([this](int station) {
        const auto found = rests_.find(station);
        return found == rests_.end() ? 0 : found->second;
    });
    if (resting_) {
        const int64_t probeUs = ProbeCostUs();
        const int cap =
            pacing_.PassEnded(took, budget.failingUs, probeUs, static_cast<int>(rests_.size()));
        NoteProbing(&budget, rests_, heard_, cap,
                    pacing_.livePassUs() > 0 ? pacing_.livePassUs() : took, probeUs);
    }
    // A resting station's probe lengthens the pass it goes out in, and the
    // pass that first meets a silent station is long once: the cycle
    // predicted is the median of the last few passes, those with a probe
    // left out while there are others.
    recentPasses_.emplace_back(budget.predictedUs, passHasProbe_);
    passHasProbe_ = false;
    if (recentPasses_.size() > kPassesForPrediction) recentPasses_.pop_front();
    std::vector<int64_t> plain, all;
    for (const auto& [us, probe] : recentPasses_) {
        all.push_back(us);
        if (!probe) plain.push_back(us);
    }
    std::vector<int64_t>& passes = plain.empty() ? all : plain;
    std::sort(passes.begin(), passes.end());
    const int64_t predicted = passes[passes.size() / 2];
    stats_.predictedCycleUs.store(predicted);
    stats_.SetBudget(budget);
    NoteScanPeriod(predicted);
    const int64_t busy = passBusyUs_ - (ex.endUs - ex.startUs);
    if (took > 0)
        stats_.busLoadPermille.store(static_cast<int>(std::min<int64_t>(busy * 1000 / took, 1000)));
    stats_.passes.fetch_add(1);
    // A resting station's blocks leave the pass and come back with its
    // probe, and a split block adds pieces: the next pass is taken to be as
    // long as this one.
    blocksPerPass_ = blocksThisPass_;
    passStartUs_ = ex.startUs;
    passBusyUs_ = ex.endUs - ex.startUs;

    for (const auto& [station, blocks] : blocksOfStation_) {
        if (hinted_.count(station) || answeredStations_.count(station)) continue;
        const auto drew = exception2Blocks_.find(station);
        if (drew == exception2Blocks_.end() || drew->second.size() < blocks.size()) continue;
        hinted_.insert(station);
        Event e;
        e.type = EventType::Notice;
        e.station = station;
        e.detail = "every block of station " + std::to_string(station) +
                   " draws exception 2 (illegal data address): this driver sends reference "
                   "numbers (40001 for the first holding register, 30001 for the first input "
                   "register), and a device that numbers its registers from 0 answers so";
        events_.Post(std::move(e));
    }
}

// A scan period shorter than the pass cannot be kept: say so once, with by
// how much, and again only after the passes have fitted in between. Judged
// once the median has its passes, so the passes that first meet a silent
// station (before it rests) do not count alone.
void LinkLoop::NoteScanPeriod(int64_t predictedUs) {
    const int64_t periodUs = int64_t{options_.scanPeriodMs} * 1000;
    if (periodUs <= 0 || recentPasses_.size() < kPassesForPrediction) return;
    const bool over = predictedUs > periodUs;
    if (over && !overScanPeriod_) {
        Event e;
        e.type = EventType::Notice;
        e.detail = ScanPeriodText(predictedUs, periodUs);
        events_.Post(std::move(e));
    }
    overScanPeriod_ = over;
}

void LinkLoop::CheckBounds() {
    const bool idle = requests_.Idle();
    if (options_.cycles > 0) {
        const bool enoughPasses =
            nothingToPoll_ || stats_.passes.load() >= static_cast<uint64_t>(options_.cycles);
        if (enoughPasses && idle) stop_.Request("cycle limit");
        return;
    }
    // Without variables a run is its requests.
    if (!keepRunning_ && table_.vars().empty() && idle &&
        (!options_.writes.empty() || !options_.readOnces.empty())) {
        stop_.Request("requests finished");
    }
}

}  // namespace host
