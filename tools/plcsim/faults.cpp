#include "faults.h"

#include <chrono>

namespace plcsim {

Faults::Faults(const Options& o)
    : seed_(o.seed ? *o.seed
                   : static_cast<uint64_t>(
                         std::chrono::system_clock::now().time_since_epoch().count()) &
                         INT64_MAX),
      rng_(seed_),
      dropP_(o.dropP),
      corruptP_(o.corruptP),
      truncateP_(o.truncateP),
      exceptionP_(o.exceptionP),
      exceptionCode_(o.exceptionCode),
      delayMs_(o.delayMs) {}

// [0, 1) from the top 53 bits: the same sequence on every platform, and a
// probability of 1 always fires while 0 never does.
double Faults::Uniform() {
    return static_cast<double>(rng_() >> 11) * 0x1.0p-53;
}

FaultPlan Faults::Draw() {
    FaultPlan p;
    if (!enabled_) return p;
    p.drop = Uniform() < dropP_;
    p.exception = Uniform() < exceptionP_;
    p.truncate = Uniform() < truncateP_;
    p.corrupt = Uniform() < corruptP_;
    p.truncateDraw = rng_();
    p.corruptDraw = rng_();
    if (p.drop) p.exception = false;
    return p;
}

void Faults::Mangle(const FaultPlan& plan, std::vector<uint8_t>& reply) {
    if (plan.truncate && reply.size() >= 2) {
        reply.resize(1 + plan.truncateDraw % (reply.size() - 1));
        ++truncates_;
    }
    if (plan.corrupt && !reply.empty()) {
        const uint64_t bit = plan.corruptDraw % (reply.size() * 8);
        reply[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        ++corrupts_;
    }
}

std::string Faults::Summary() const {
    return "faults: drop " + std::to_string(drops_) + ", corrupt " + std::to_string(corrupts_) +
           ", truncate " + std::to_string(truncates_) + ", delay " + std::to_string(delays_) +
           ", exception " + std::to_string(exceptions_) + "; seed " + std::to_string(seed_) +
           (enabled_ ? "" : "; switched off");
}

}  // namespace plcsim
