/*
 * Plans what goes wrong with a request, alters its reply and keeps late replies in a queue sorted
 * by due time. The plan from Draw goes on to Mangle and then HoldLate; a reply that HoldLate or
 * QueueBehind takes is moved out of the caller's hands and leaves through TakeLate. Disable stops
 * new faults and delays, but replies already held still come out.
 */
#include "faults.h"

#include <algorithm>
#include <chrono>

namespace plcsim {

// The mask keeps a seed taken from the clock non-negative as a signed 64-bit number. seed_ is
// declared before rng_, so it is set when the generator reads it.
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
      lateP_(o.lateP),
      exceptionCode_(o.exceptionCode),
      delayMs_(o.delayMs),
      lateMs_(o.lateMs) {}

// [0, 1) from the top 53 bits: the same sequence on every platform, and a
// probability of 1 always fires while 0 never does.
double Faults::Uniform() {
    return static_cast<double>(rng_() >> 11) * 0x1.0p-53;
}

FaultPlan Faults::Draw() {
    FaultPlan p;
    if (!enabled_) return p;
    // These six numbers are taken even where a probability is 0, so changing one of the four
    // chances leaves the other draws in place.
    p.drop = Uniform() < dropP_;
    p.exception = Uniform() < exceptionP_;
    p.truncate = Uniform() < truncateP_;
    p.corrupt = Uniform() < corruptP_;
    p.truncateDraw = rng_();
    p.corruptDraw = rng_();
    // Drawn only when asked for, so that a seed of a run without late
    // replies replays the same faults as before.
    if (lateP_ > 0) p.late = Uniform() < lateP_;
    // Cleared only after the draws, so a lost request advances the generator as far as an answered
    // one.
    if (p.drop) p.exception = false;
    return p;
}

int Faults::ReplyDelayMs() {
    if (!enabled_ || delayMs_ == 0) return 0;
    ++delays_;
    return delayMs_;
}

void Faults::Hold(Held held) {
    // upper_bound lands behind equal due times. QueueBehind needs this, as it reuses the latest
    // due time its station has.
    const auto after = std::upper_bound(
        held_.begin(), held_.end(), held.due,
        [](std::chrono::steady_clock::time_point due, const Held& h) { return due < h.due; });
    held_.insert(after, std::move(held));
}

bool Faults::HoldLate(const FaultPlan& plan, int station, std::vector<uint8_t>& reply,
                      std::chrono::steady_clock::time_point now) {
    if (!plan.late) return false;
    auto due = now + std::chrono::milliseconds(lateMs_);
    // A station that queues answers in order: never before what it owes.
    for (const Held& h : held_)
        if (h.station == station) due = std::max(due, h.due);
    Hold({due, station, std::move(reply)});
    ++lates_;
    return true;
}

bool Faults::Busy(int station) const {
    return std::any_of(held_.begin(), held_.end(),
                       [&](const Held& h) { return h.station == station; });
}

bool Faults::QueueBehind(int station, std::vector<uint8_t>& reply) {
    std::chrono::steady_clock::time_point due{};
    bool owes = false;
    for (const Held& h : held_) {
        if (h.station != station) continue;
        due = std::max(due, h.due);
        owes = true;
    }
    if (!owes) return false;
    Hold({due, station, std::move(reply)});
    ++busyQueued_;
    return true;
}

bool Faults::NextLateDue(std::chrono::steady_clock::time_point* due) const {
    if (held_.empty()) return false;
    *due = held_.front().due;
    return true;
}

// Gives out one reply a call; repeat until false to get all that are due.
bool Faults::TakeLate(std::chrono::steady_clock::time_point now, std::vector<uint8_t>* reply) {
    if (held_.empty() || held_.front().due > now) return false;
    *reply = std::move(held_.front().reply);
    held_.pop_front();
    return true;
}

void Faults::Mangle(const FaultPlan& plan, std::vector<uint8_t>& reply) {
    if (plan.truncate && reply.size() >= 2) {
        // Keeps 1 to size - 1 bytes; a one-byte reply would make the modulus zero. With 8 bytes
        // and a draw of 10, 10 % 7 = 3 leaves 4.
        reply.resize(1 + plan.truncateDraw % (reply.size() - 1));
        ++truncates_;
    }
    if (plan.corrupt && !reply.empty()) {
        // Uses the size after the cut, so the bit lies in what remains. With 4 bytes and a draw of
        // 45, bit 13 flips 0x20 in byte 1.
        const uint64_t bit = plan.corruptDraw % (reply.size() * 8);
        reply[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        ++corrupts_;
    }
}

std::string Faults::Summary() const {
    return "faults: drop " + std::to_string(drops_) + ", corrupt " + std::to_string(corrupts_) +
           ", truncate " + std::to_string(truncates_) + ", delay " + std::to_string(delays_) +
           ", late " + std::to_string(lates_) + ", exception " + std::to_string(exceptions_) +
           (busyIgnored_ + busyQueued_ > 0 ? ", busy: ignored " + std::to_string(busyIgnored_) +
                                                 ", queued " + std::to_string(busyQueued_)
                                           : std::string()) +
           "; seed " + std::to_string(seed_) + (enabled_ ? "" : "; switched off");
}

}  // namespace plcsim
