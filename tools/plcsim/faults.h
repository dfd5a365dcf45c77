// Fault injection: per answered request, independent draws decide whether
// the request is lost, refused with an exception, or its reply is cut short,
// has a bit flipped or waits. All draws come from one seeded generator in a
// fixed order, so a seed replays the same faults for the same requests.
#pragma once

#include <cstdint>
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
    uint64_t truncateDraw = 0;
    uint64_t corruptDraw = 0;
};

class Faults {
  public:
    explicit Faults(const Options& o);

    uint64_t seed() const { return seed_; }
    int exceptionCode() const { return exceptionCode_; }
    int delayMs() const { return enabled_ ? delayMs_ : 0; }

    // From now on every request is served cleanly and without delay; the
    // counts so far are kept for the summary.
    void Disable() { enabled_ = false; }

    // Draws the fate of one request addressed to a served station.
    FaultPlan Draw();

    // The request was lost / refused as planned.
    void CountDrop() { ++drops_; }
    void CountException() { ++exceptions_; }
    void CountDelay() { ++delays_; }

    // Cuts and flips the reply as planned; counts what was done.
    void Mangle(const FaultPlan& plan, std::vector<uint8_t>& reply);

    std::string Summary() const;

  private:
    double Uniform();

    uint64_t seed_;
    std::mt19937_64 rng_;
    double dropP_, corruptP_, truncateP_, exceptionP_;
    int exceptionCode_;
    int delayMs_;
    bool enabled_ = true;
    unsigned long drops_ = 0, corrupts_ = 0, truncates_ = 0, delays_ = 0, exceptions_ = 0;
};

}  // namespace plcsim
