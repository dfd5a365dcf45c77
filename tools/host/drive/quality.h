// Whether a screen variable's value is one the PLC really holds: never read
// until its block is first answered, good after a good answer, stale after
// its block was given up until the next good answer, bad address when the
// driver has learned that the PLC does not have it (no value is known, and
// none will come until the PLC's map changes). The terminal, the files and
// the browser view all name it the same way.
#ifndef VEXOLAN_HOST_QUALITY_H
#define VEXOLAN_HOST_QUALITY_H

#include <cstddef>
#include <string>

namespace host {

enum class Quality { NeverRead, Good, Stale, BadAddress };
constexpr size_t kQualityCount = 4;

// "never read", "good", "stale", "bad address".
inline const char* QualityName(Quality quality) {
    switch (quality) {
        case Quality::Good:
            return "good";
        case Quality::Stale:
            return "stale";
        case Quality::BadAddress:
            return "bad address";
        case Quality::NeverRead:
            break;
    }
    return "never read";
}

// Whether a value is shown: one the PLC has given (the last one when stale).
inline bool HasValue(Quality quality) {
    return quality == Quality::Good || quality == Quality::Stale;
}

// The name with the reason it is not good, when there is one: "stale,
// station resting", "bad address (illegal data address)".
inline std::string QualityText(Quality quality, const std::string& reason) {
    if (reason.empty()) return QualityName(quality);
    if (quality == Quality::BadAddress)
        return std::string(QualityName(quality)) + " (" + reason + ")";
    return std::string(QualityName(quality)) + ", " + reason;
}

}  // namespace host

#endif  // VEXOLAN_HOST_QUALITY_H
