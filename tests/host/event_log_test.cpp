// The tool's event log: repeats of a known cause fold into one event with a
// count, in the log and in the browser view's ring alike, so that however
// long a station rests or a hole is polled, a write's outcome stays.
#include "drive/event_log.h"

#include <gtest/gtest.h>

#include "view/http/event_ring.h"

namespace {

using host::Event;
using host::EventFold;
using host::EventLog;
using host::EventType;

Event GiveUp(int station, int offset, EventFold fold) {
    Event e;
    e.type = EventType::GiveUp;
    e.outcome = "cyclic read";
    e.station = station;
    e.area = 4;
    e.offset = offset;
    e.count = 2;
    e.fold = fold;
    return e;
}

Event WriteOutcome() {
    Event e;
    e.type = EventType::WriteRequest;
    e.outcome = "accepted";
    e.id = 7;
    return e;
}

// What the browser view does with the log's events.
class RingSink : public host::EventSink {
  public:
    explicit RingSink(host::http::EventRing& ring) : ring_(ring) {}
    void Emit(const Event& e) override {
        host::http::ViewEvent v;
        v.seq = e.seq;
        v.replaces = e.replaces;
        v.text = std::to_string(e.repeats);
        ring_.Insert(v);
    }

  private:
    host::http::EventRing& ring_;
};

TEST(EventLogTest, RepeatsOfAKnownCauseTakeOnePlace) {
    EventLog log(4);
    host::http::EventRing ring(4);
    RingSink sink(ring);
    log.AddSink(&sink);
    log.Post(GiveUp(2, 0, EventFold::None));  // the give-up that made station 2 rest
    log.Post(WriteOutcome());
    for (int i = 0; i < 100; ++i) {
        log.Post(GiveUp(2, 0, EventFold::RestingProbe));
        log.Post(GiveUp(2, 10, EventFold::RestingProbe));  // another block of it
        log.Post(GiveUp(1, 40, EventFold::KnownHole));
    }
    const std::vector<Event> kept = log.Since(0);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0].type, EventType::WriteRequest);
    struct Row {
        int station, offset;
        EventFold fold;
    } rows[] = {{2, 0, EventFold::RestingProbe},
                {2, 10, EventFold::RestingProbe},
                {1, 40, EventFold::KnownHole}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Event& e = kept[i + 1];
        EXPECT_EQ(e.station, rows[i].station);
        EXPECT_EQ(e.offset, rows[i].offset);
        EXPECT_EQ(e.fold, rows[i].fold);
        EXPECT_EQ(e.repeats, 100);
        EXPECT_LE(e.firstMs, e.wallMs);
    }
    // The ring holds what the log holds, the write's outcome with them.
    const std::vector<host::http::ViewEvent> ringed = ring.Since(0, 10);
    ASSERT_EQ(ringed.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ringed[i].seq, kept[i].seq);
    EXPECT_EQ(ringed[3].text, "100");
    log.RemoveSink(&sink);
}

// What does not fold: give-ups without a known cause, and a repeat whose
// station, block or cause differs.
TEST(EventLogTest, OnlyTheSameKnownCauseFolds) {
    struct Row {
        const char* name;
        Event first, second;
    } rows[] = {
        {"no known cause", GiveUp(2, 0, EventFold::None), GiveUp(2, 0, EventFold::None)},
        {"another station", GiveUp(2, 0, EventFold::RestingProbe),
         GiveUp(3, 0, EventFold::RestingProbe)},
        {"another block", GiveUp(2, 0, EventFold::KnownHole), GiveUp(2, 4, EventFold::KnownHole)},
        {"another cause", GiveUp(2, 0, EventFold::KnownHole),
         GiveUp(2, 0, EventFold::RestingProbe)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EventLog log;
        log.Post(row.first);
        log.Post(row.second);
        const std::vector<Event> kept = log.Since(0);
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept[1].repeats, 1);
        EXPECT_EQ(kept[1].replaces, 0u);
    }
}

}  // namespace
