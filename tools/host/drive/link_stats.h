// Counters of the link loop, written by the communication thread and read
// by any thread (the screen, the summary, the browser view).
#ifndef VEXOLAN_HOST_LINK_STATS_H
#define VEXOLAN_HOST_LINK_STATS_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "drive/bus_budget.h"
#include "link/frame_log.h"

namespace host {

// What the line waits for one station's answers, as learned so far.
struct StationTiming {
    int64_t timeoutUs = 0;
    int64_t lateGuardUs = 0;
    int64_t slowestUs = -1;  // the latest answer measured after a time-out; -1 none
};

struct LinkStats {
    int64_t startUs = 0;

    std::atomic<uint64_t> framesSent{0};
    std::atomic<uint64_t> transactions{0};  // finished: accepted or given up
    std::atomic<uint64_t> retries{0};       // answers with status 0
    // Cyclic answers not shown: an unanswered request's late answer of the
    // same shape could have been taken for them.
    std::atomic<uint64_t> answersInDoubt{0};
    // Owed answers (Modbus RTU on a line the host owns): syncs sent and the
    // line time they took, requests held back because the sync drew no
    // answer, owed answers thrown away when they came, and answers thrown
    // away as no request's awaited (another station's, or none sent).
    std::atomic<uint64_t> syncsSent{0};
    std::atomic<int64_t> syncUs{0};
    std::atomic<uint64_t> requestsHeldBack{0};
    std::atomic<uint64_t> owedAnswers{0};
    std::atomic<uint64_t> strayAnswers{0};
    std::atomic<uint64_t> giveups{0};
    std::atomic<int> lastGiveup{0};
    std::atomic<bool> linkUp{true};
    std::atomic<int64_t> linkChangedWallMs{0};  // last down or up; 0: up since the start

    // Full passes over the cyclic blocks and their timing.
    std::atomic<uint64_t> passes{0};
    std::atomic<int64_t> predictedCycleUs{0};  // from baud rate, frame sizes and silence
    std::atomic<int64_t> lastCycleUs{0};
    std::atomic<int64_t> cycleSumUs{0};
    // Time the line was busy with transactions, and the bus load of the last
    // pass (busy time / time from one pass's start to the next's), in 1/1000.
    std::atomic<int64_t> busyUs{0};
    std::atomic<int> busLoadPermille{0};

    std::atomic<uint64_t> writesAccepted{0};  // records
    // Records sent to station 0: no station answers them.
    std::atomic<uint64_t> writesBroadcast{0};
    // Records that ended after their request's outcome was reported; none
    // should, and they are not counted as outcomes.
    std::atomic<uint64_t> outcomesAfterReport{0};
    std::atomic<uint64_t> writesGivenUp{0};
    std::atomic<uint64_t> writesDropped{0};
    std::atomic<uint64_t> writesRefused{0};  // records the driver would not queue
    std::atomic<uint64_t> writesImage{0};    // records put into the image only (run mode)
    std::atomic<uint64_t> writesUnfinished{0};
    // Accepted by an echo that could have been another request's, and the
    // read-back found the PLC holding something else (or could not read it).
    std::atomic<uint64_t> writesNotConfirmed{0};
    std::atomic<uint64_t> writesReadBack{0};  // accepted after a read-back
    std::atomic<uint64_t> readsDone{0};       // one-shot reads
    std::atomic<uint64_t> readsGivenUp{0};
    std::atomic<uint64_t> readsDropped{0};
    std::atomic<uint64_t> readsRefused{0};
    std::atomic<uint64_t> readsUnfinished{0};

    // The last frames on the line, once the browser view asks for them.
    FrameLog frames;

    // `exception`: the Modbus exception code of the last answer, -1 for none.
    void CountGiveup(int code, int exception = -1) {
        giveups.fetch_add(1);
        lastGiveup.store(code);
        std::lock_guard<std::mutex> lock(codesMutex);
        ++giveupsByCode[code];
        ++giveupsByCause[{exception, code}];
    }
    std::map<int, uint64_t> GiveupsByCode() const {
        std::lock_guard<std::mutex> lock(codesMutex);
        return giveupsByCode;
    }
    // By (exception code or -1, the driver's result code).
    std::map<std::pair<int, int>, uint64_t> GiveupsByCause() const {
        std::lock_guard<std::mutex> lock(codesMutex);
        return giveupsByCause;
    }
    // The driver's poll policy as the run switched it on.
    std::atomic<bool> restingOn{false};
    std::atomic<bool> holeLearningOn{false};

    // The bus-time budget of the last pass.
    void SetBudget(BusBudget budget) {
        std::lock_guard<std::mutex> lock(codesMutex);
        budget_ = std::move(budget);
    }
    BusBudget Budget() const {
        std::lock_guard<std::mutex> lock(codesMutex);
        return budget_;
    }
    // The stations resting now, with the passes left in each rest.
    void SetRests(std::map<int, int> rests) {
        std::lock_guard<std::mutex> lock(codesMutex);
        rests_ = std::move(rests);
    }
    std::map<int, int> Rests() const {
        std::lock_guard<std::mutex> lock(codesMutex);
        return rests_;
    }

    void SetStation(int station, const StationTiming& timing) {
        std::lock_guard<std::mutex> lock(codesMutex);
        stations[station] = timing;
    }
    // Every station a request went to, by number.
    std::map<int, StationTiming> Stations() const {
        std::lock_guard<std::mutex> lock(codesMutex);
        return stations;
    }
    int64_t MeasuredCycleUs() const {
        const uint64_t n = passes.load();
        return n ? cycleSumUs.load() / static_cast<int64_t>(n) : 0;
    }

  private:
    mutable std::mutex codesMutex;
    std::map<int, uint64_t> giveupsByCode;
    std::map<std::pair<int, int>, uint64_t> giveupsByCause;
    BusBudget budget_;
    std::map<int, int> rests_;
    std::map<int, StationTiming> stations;
};

}  // namespace host

#endif  // VEXOLAN_HOST_LINK_STATS_H
