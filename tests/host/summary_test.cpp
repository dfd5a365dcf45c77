// The summary at the scale of a full line: the bus-time line names the
// stations worth naming and counts the others, the resting stations are told
// apart by whether they ever answered, and the jsonl summary keeps every
// station.
#include "output/summary.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <map>
#include <string>
#include <vector>

#include "drive/link_stats.h"
#include "drive/var_table.h"
#include "output/console.h"

namespace host {
namespace {

// `stations` stations of two blocks sharing the pass evenly, but for the
// ones resting (never answered unless in `answeredBefore`) and one failing.
struct LineRig {
    // Fills the budget and the rests that PrintFinal reads through `stats`. Stations are numbered
    // from 1, so a `failing` of 0 marks none.
    LineRig(int stations, const std::vector<int>& resting, const std::vector<int>& answeredBefore,
            int failing) {
        stats.restingOn.store(true);
        BusBudget budget;
        std::map<int, int> rests;
        for (int s = 1; s <= stations; ++s) {
            StationShare share;
            share.station = s;
            share.blocks = 2;
            // Whole permille, rounded down: 4 stations get 250 each, 247 stations get 4 each.
            share.sharePermille = 1000 / stations;
            share.neverAnswered = false;
            for (int r : resting) {
                if (r != s) continue;
                // A resting station loses its blocks and its share. Its times are in microseconds,
                // so 2400000 saved must print as 2400.00 ms and a probe every 3600000 as 3.60 s.
                share.blocks = 0;
                share.sharePermille = 0;
                share.restPasses = 3;
                share.savedUs = 2400000;
                share.probeEveryPasses = 48;
                share.probeEveryUs = 3600000;
                share.neverAnswered = true;
                // Stays true unless some entry of `answeredBefore` is this station; with an empty
                // list each resting station counts as never having answered.
                for (int a : answeredBefore) share.neverAnswered = share.neverAnswered && a != s;
                rests[s] = 3;
            }
            if (s == failing) share.failingUs = 1200000;
            budget.stations.push_back(share);
        }
        stats.SetBudget(budget);
        // The passes left are handed over a second time, keyed by station, and have to agree with
        // `restPasses` above.
        stats.SetRests(rests);
    }
    // Captures stdout for just this one call, so a test can print the same rig in several formats.
    std::string Print(OutputFormat format) {
        Console console(format, false);
        testing::internal::CaptureStdout();
        PrintFinal(format, table, stats, console, "the test", 0);
        return testing::internal::GetCapturedStdout();
    }
    LinkStats stats;
    VarTable table{{}, true};
};

// The text from the first place `start` is found up to the end of that line, without the newline;
// empty if it is not found. `start` need not stand at the beginning of a line.
std::string LineOf(const std::string& out, const std::string& start) {
    const size_t at = out.find(start);
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
}

TEST(Summary, AFullLineNamesOnlyTheStationsWorthNaming) {
    std::vector<int> resting;
    for (int s = 10; s < 35; ++s) resting.push_back(s);
    // Stations 10 to 34 rest, which makes 25, and station 100 fails. These 26 are named, which
    // leaves 247 - 26 = 221 to be counted as others.
    LineRig rig(247, resting, {20}, 100);
    const std::string out = rig.Print(OutputFormat::Table);
    const std::string bus = LineOf(out, "summary: bus time of the last pass: ");
    ASSERT_FALSE(bus.empty()) << out;
    // The space after the number matters: without it "station 1" would also match "station 10".
    EXPECT_EQ(bus.find("station 1 "), std::string::npos) << bus;
    // Its share of 4 permille is 0.4% and shows as 0%; it is named for its time without answers,
    // not for its share.
    EXPECT_NE(bus.find("station 100 0% (2 blocks, 1200.00 ms without answers)"), std::string::npos)
        << bus;
    EXPECT_NE(bus.find("station 12 0% (0 blocks, resting 3 passes more, saves"), std::string::npos)
        << bus;
    EXPECT_NE(bus.find("; 221 other stations"), std::string::npos) << bus;
    const std::string rests = LineOf(out, "summary: resting stations: ");
    EXPECT_NE(rests.find("25 stations; never answered since start: 10, 11,"), std::string::npos)
        << rests;
    EXPECT_NE(rests.find("; answered, then silent: 20; each probed every 48 passes once its rest "
                         "has grown (about 3.60 s)"),
              std::string::npos)
        << rests;

    // jsonl keeps every station, and says which resting ones never answered.
    const std::string json = rig.Print(OutputFormat::Jsonl);
    // The search starts at the opening brace, so it finds the summary only while answersInDoubt is
    // the object's first key.
    const QJsonObject summary =
        QJsonDocument::fromJson(QByteArray::fromStdString(LineOf(json, "{\"answersInDoubt\"")))
            .object();
    ASSERT_FALSE(summary.isEmpty()) << json;
    EXPECT_EQ(summary["stationShares"].toArray().size(), 247);
    std::map<int, bool> never;
    for (const QJsonValue v : summary["resting"].toArray())
        never[v.toObject()["station"].toInt()] = v.toObject()["neverAnswered"].toBool();
    // Checked before the lookups below, since operator[] would add a missing station as false, and
    // station 20 would then pass without being listed.
    EXPECT_EQ(never.size(), 25u);
    EXPECT_TRUE(never[10]);
    EXPECT_FALSE(never[20]);
}

TEST(Summary, AShortLineNamesEveryStation) {
    // Three stations at 250 permille show 25% each. Station 4 rests and, with nobody in
    // `answeredBefore`, has never answered.
    LineRig rig(4, {4}, {}, 0);
    const std::string out = rig.Print(OutputFormat::Table);
    const std::string bus = LineOf(out, "summary: bus time of the last pass: ");
    for (const char* s : {"station 1 25% (2 blocks)", "station 2 25%", "station 3 25%",
                          "station 4 0% (0 blocks, resting 3 passes more, saves 2400.00 ms, never "
                          "answered since start)"})
        EXPECT_NE(bus.find(s), std::string::npos) << s << "\n" << bus;
    EXPECT_EQ(bus.find("other stations"), std::string::npos) << bus;
    // A lone resting station is written with its own passes left, where the 25 of the test above
    // are grouped by whether they ever answered.
    EXPECT_NE(LineOf(out, "summary: resting stations: ")
                  .find("station 4 (3 passes left, never answered since start); each probed "
                        "every 48 passes"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace host
