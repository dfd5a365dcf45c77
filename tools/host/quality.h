// Whether a screen variable's value is one the PLC really holds: never read
// until its block is first answered, good after a good answer, stale after
// its block was given up until the next good answer. The terminal, the files
// and the bench view all name it the same way.
#ifndef VEXOLAN_HOST_QUALITY_H
#define VEXOLAN_HOST_QUALITY_H

namespace host {

enum class Quality { NeverRead, Good, Stale };

// "never read", "good", "stale".
inline const char* QualityName(Quality quality) {
    switch (quality) {
        case Quality::Good:
            return "good";
        case Quality::Stale:
            return "stale";
        case Quality::NeverRead:
            break;
    }
    return "never read";
}

}  // namespace host

#endif  // VEXOLAN_HOST_QUALITY_H
