#include "link_loop.h"

#include <algorithm>

#include "driver_library.h"
#include "event_log.h"
#include "link_stats.h"
#include "request_book.h"
#include "stop_signal.h"
#include "var_table.h"
#include "wire_text.h"

namespace host {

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
      stop_(stop) {}

LinkLoop::Kind LinkLoop::KindOf(const VarRecord& var) const {
    if (var.accessKind == kVexolanWrite) return Kind::Write;
    if (var.hostItem == kCyclicItem && var.hostKey == 0) return Kind::Cyclic;
    if (var.hostItem == kOnceReadItem) return Kind::OnceRead;
    return Kind::Other;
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
            if (!passKeySet_) nothingToPoll_ = true;
            CheckBounds();
            stop_.SleepFor(line_.timing().pollUs);
            continue;
        }
        idleOnce = false;
        const Exchange exchange = line_.Transact(*frame);
        if (exchange.stopped) break;
        const VarRecord* result = driver_.DataCom(&exchange.answer, exchange.answer.size());
        const int status = result->status;
        if (line_.tracing()) line_.Trace("= " + DescribeStatus(status));
        Account(exchange, status);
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

void LinkLoop::Account(const Exchange& ex, int status) {
    const VarRecord& var = ex.var;
    stats_.busyUs.fetch_add(ex.endUs - ex.startUs);
    passBusyUs_ += ex.endUs - ex.startUs;
    if (status == 0) {
        stats_.retries.fetch_add(1);
        return;
    }
    stats_.transactions.fetch_add(1);
    const Kind kind = KindOf(var);
    const bool givenUp = IsGivenUp(status);
    ExceptionReply reply;
    const int exception =
        !options_.privateFormat && ParseExceptionReply(ex.answer, &reply) ? reply.code : -1;
    if (givenUp) stats_.CountGiveup(status, exception);

    if (kind == Kind::Cyclic) {
        if (givenUp) {
            table_.BlockGivenUp(var);
        } else {
            table_.BlockAnswered(var, driver_, ex.endUs);
        }
        NoteException2(var, exception, givenUp);
        CountPass(ex);
    }
    if (kind == Kind::Write || kind == Kind::OnceRead) {
        requests_.Finished(var, status, givenUp ? exception : -1);
    }
    if (givenUp) {
        // A write's give-up is shown with the write. While the link is down
        // every block gives up in turn; the link event has said so.
        if (kind != Kind::Write && stats_.linkUp.load()) PostGiveUp(ex, kind, status, exception);
        requests_.DropWaiting(var.station);
    }
}

void LinkLoop::PostGiveUp(const Exchange& ex, Kind kind, int status, int exception) {
    Event e;
    e.type = EventType::GiveUp;
    e.outcome = kind == Kind::Cyclic ? "cyclic read" : "one-shot read";
    e.id = kind == Kind::OnceRead ? static_cast<uint64_t>(ex.var.hostKey) : 0;
    e.area = ex.var.areaCode;
    e.address = ex.var.addressText;
    e.offset = ex.var.address;
    e.station = ex.var.station;
    e.count = ex.var.count;
    e.status = status;
    e.exception = exception;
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

void LinkLoop::CountPass(const Exchange& ex) {
    const VarRecord& var = ex.var;
    const LineTiming& t = line_.timing();
    const int64_t cost =
        static_cast<int64_t>((ex.request.size() + std::max(ex.expected, 0)) * t.charUs) +
        t.silenceUs + (ex.expected > 0 ? t.turnaroundUs : 0);
    const bool opener = passKeySet_ && var.areaCode == passArea_ && var.address == passAddress_ &&
                        var.count == passCount_ && var.station == passStation_;
    const int64_t start = ex.startUs;
    if (!passKeySet_) {
        passKeySet_ = true;
        passArea_ = var.areaCode;
        passAddress_ = var.address;
        passCount_ = var.count;
        passStation_ = var.station;
        passStartUs_ = start;
        passPredictedUs_ = cost;
        passBusyUs_ = ex.endUs - ex.startUs;
        blocksThisPass_ = 1;
        return;
    }
    if (!opener) {
        passPredictedUs_ += cost;
        ++blocksThisPass_;
        return;
    }
    const int64_t took = start - passStartUs_;
    stats_.lastCycleUs.store(took);
    stats_.cycleSumUs.fetch_add(took);
    stats_.predictedCycleUs.store(passPredictedUs_);
    const int64_t busy = passBusyUs_ - (ex.endUs - ex.startUs);
    if (took > 0)
        stats_.busLoadPermille.store(static_cast<int>(std::min<int64_t>(busy * 1000 / took, 1000)));
    stats_.passes.fetch_add(1);
    if (blocksPerPass_ == 0) blocksPerPass_ = blocksThisPass_;
    passStartUs_ = start;
    passPredictedUs_ = cost;
    passBusyUs_ = ex.endUs - ex.startUs;
    blocksThisPass_ = 1;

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
