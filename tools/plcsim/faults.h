// Fault injection: per answered request, independent draws decide whether
// the request is lost, refused with an exception, or its reply is cut short,
// has a bit flipped, waits, or comes late (after the master gave up on it). All draws come from one
// seeded generator in a fixed order, so a seed replays the same faults for the same requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "options.h"

namespace plcsim {

struct FaultPlan {
    bool drop = false;
    bool exception = false;
    bool truncate = false;
    bool corrupt = false;
    bool late = false;
    uint64_t truncateDraw = 0;
    uint64_t corruptDraw = 0;
};

class Faults {
  public:
    explicit Faults(const Options& o);

    uint64_t seed() const { return seed_; }
    int exceptionCode() const { return exceptionCode_; }
    // How long a reply waits before it goes out (--delay); counts it.
    int ReplyDelayMs();

    // A reply the plan makes late is held back here while later requests
    // are served, as a PLC that answers after the master's time-out: its
    // answer then arrives while the master waits for another request's.
    // True when the reply was taken.
    bool HoldLate(const FaultPlan& plan, int station, std::vector<uint8_t>& reply,
                  std::chrono::steady_clock::time_point now);
    // True while a late reply of `station` is still to go out: the station
    // is busy with that request.
    bool Busy(int station) const;
    // A busy station that queues its requests answers this one right after
    // the replies it still owes; true when the reply was taken.
    bool QueueBehind(int station, std::vector<uint8_t>& reply);
    void CountBusyIgnored() { ++busyIgnored_; }
    // When the first held reply is due; false when none is held.
    bool NextLateDue(std::chrono::steady_clock::time_point* due) const;
    // Takes the first held reply once it is due.
    bool TakeLate(std::chrono::steady_clock::time_point now, std::vector<uint8_t>* reply);

    // From now on every request is served cleanly and without delay; the
    // counts so far are kept for the summary.
    void Disable() { enabled_ = false; }
    bool enabled() const { return enabled_; }

    // Draws the fate of one request addressed to a served station.
    FaultPlan Draw();

    // The request was lost / refused as planned.
    void CountDrop() { ++drops_; }
    void CountException() { ++exceptions_; }

    // Cuts and flips the reply as planned; counts what was done.
    void Mangle(const FaultPlan& plan, std::vector<uint8_t>& reply);

    std::string Summary() const;

  private:
    double Uniform();

    uint64_t seed_;
    std::mt19937_64 rng_;
    double dropP_, corruptP_, truncateP_, exceptionP_, lateP_;
    int exceptionCode_;
    int delayMs_, lateMs_;
    bool enabled_ = true;
    unsigned long drops_ = 0, corrupts_ = 0, truncates_ = 0, delays_ = 0, exceptions_ = 0;
    unsigned long lates_ = 0;
    unsigned long busyIgnored_ = 0, busyQueued_ = 0;
    struct Held {
        std::chrono::steady_clock::time_point due;
        int station;
        std::vector<uint8_t> reply;
    };
    void Hold(Held held);
    // By due time, and in the order of their requests among equal times.
    std::deque<Held> held_;
};

}  // namespace plcsim
