// The browser view's ring of recent events: numbered, in order, bounded.
#include "view/http/event_ring.h"

#include <gtest/gtest.h>

namespace {

using host::http::EventRing;
using host::http::ViewEvent;

std::vector<uint64_t> Seqs(const std::vector<ViewEvent>& events) {
    std::vector<uint64_t> out;
    out.reserve(events.size());
    for (const ViewEvent& e : events) out.push_back(e.seq);
    return out;
}

ViewEvent Numbered(uint64_t seq) {
    ViewEvent e;
    e.seq = seq;
    e.text = "event " + std::to_string(seq);
    return e;
}

TEST(EventRingTest, KeepsTheNewestInOrder) {
    EventRing ring(4);
    for (int i = 0; i < 6; ++i) ring.Push(i, "e", QJsonObject{});
    EXPECT_EQ(ring.Newest(), 6u);
    EXPECT_EQ(Seqs(ring.Since(0, 100)), (std::vector<uint64_t>{3, 4, 5, 6}));
    EXPECT_EQ(Seqs(ring.Since(4, 100)), (std::vector<uint64_t>{5, 6}));
    EXPECT_EQ(Seqs(ring.Since(3, 1)), (std::vector<uint64_t>{4}));
    EXPECT_TRUE(ring.Since(6, 100).empty());
    EXPECT_TRUE(ring.Since(600, 100).empty());
}

// A log that numbers its own events may hand some over twice and out of
// order while the view starts: each appears once, in order.
TEST(EventRingTest, InsertKeepsTheLogsNumbers) {
    EventRing ring(5);
    for (uint64_t seq : {10u, 12u, 11u, 12u, 3u, 14u, 10u, 13u}) ring.Insert(Numbered(seq));
    EXPECT_EQ(Seqs(ring.Since(0, 100)), (std::vector<uint64_t>{10, 11, 12, 13, 14}));
    ring.Insert(Numbered(9));  // older than all five kept
    EXPECT_EQ(Seqs(ring.Since(0, 100)), (std::vector<uint64_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(ring.Since(11, 1)[0].text, "event 12");
    EXPECT_EQ(ring.Newest(), 14u);
}

}  // namespace
