// The station scan against vexolan-plcsim on a pty: an answer counts for the
// station whose number it carries (a late one too), a garbled answer is an
// outcome of its own, --retries holds on a line that drops requests, and a
// station found says who it is. The runs are bounded by the stations
// asked; nothing is timed.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <map>
#include <string>
#include <vector>

#include "plc_harness.h"

namespace {

using harness::Describe;
using harness::OfType;
using harness::Outcome;
using harness::RunToEnd;
using harness::ScratchDir;
using harness::SimulatedPlc;

std::vector<std::string> Scan(const std::string& link, const std::string& range,
                              const std::vector<std::string>& extra, const char* format = "jsonl") {
    return harness::HostCommand({"--device", link, "--format", format, "--silence", "0",
                                 "--timeout", "1000", "--scan-stations", range},
                                extra);
}

std::map<int, QJsonObject> ByStation(const std::string& out) {
    std::map<int, QJsonObject> records;
    for (const QJsonObject& s : OfType(out, "scan")) records[s["station"].toInt()] = s;
    return records;
}

bool Has(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

// Station 1 answers 1.3 s after each request, past the 1 s time-out: its
// answer comes while station 2 is asked. It counts for station 1, late,
// and station 2 is asked again rather than given station 1's answer.
TEST(StationScan, ALateAnswerCountsForItsSender) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--stations", "1", "--late", "1:1300"});
    ASSERT_TRUE(plc.ready());
    const Outcome run = RunToEnd(Scan(plc.link(), "1-3", {}), 60000);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const auto records = ByStation(run.out);
    ASSERT_EQ(records.size(), 3u) << Describe(run);
    EXPECT_EQ(records.at(1)["outcome"].toString(), "answered late") << Describe(run);
    EXPECT_TRUE(records.at(1)["answered"].toBool());
    EXPECT_GE(records.at(1)["ms"].toDouble(), 1000.0) << "measured from its own request";
    EXPECT_EQ(records.at(2)["outcome"].toString(), "no answer") << Describe(run);
    EXPECT_EQ(records.at(2)["attempts"].toInt(), 2) << "asked again after station 1's answer";
    EXPECT_EQ(records.at(3)["outcome"].toString(), "no answer");
    const QJsonObject summary = OfType(run.out, "summary").back();
    EXPECT_EQ(summary["answered"].toInt(), 1);
    EXPECT_EQ(summary["late"].toInt(), 1);

    const Outcome text = RunToEnd(Scan(plc.link(), "1-2", {}, "table"), 60000);
    EXPECT_TRUE(Has(text.out, "station 1: answers late, in ")) << Describe(text);
    EXPECT_TRUE(Has(text.out, "1 of 2 stations answered: 1 (late)")) << Describe(text);
}

// Every answer of station 2 has a bit flipped: the device is there but not
// understood, which each format says apart from silence.
TEST(StationScan, AGarbledAnswerIsNotSilence) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--stations", "2", "--corrupt", "1"});
    ASSERT_TRUE(plc.ready());
    const Outcome run = RunToEnd(Scan(plc.link(), "1-2", {}), 60000);
    EXPECT_EQ(run.exitCode, 1) << "no station answered: " << Describe(run);
    const auto records = ByStation(run.out);
    ASSERT_EQ(records.size(), 2u) << Describe(run);
    EXPECT_EQ(records.at(1)["outcome"].toString(), "no answer");
    EXPECT_EQ(records.at(2)["outcome"].toString(), "garbled") << Describe(run);
    EXPECT_FALSE(records.at(2)["answered"].toBool());
    EXPECT_EQ(OfType(run.out, "summary").back()["garbled"].toArray(), QJsonArray{2});

    const Outcome csv = RunToEnd(Scan(plc.link(), "2-2", {}, "csv"), 60000);
    EXPECT_TRUE(Has(csv.out, ",scan,,,,2,,,,,,,,,,,garbled,")) << Describe(csv);
    const Outcome text = RunToEnd(Scan(plc.link(), "2-2", {}, "table"), 60000);
    EXPECT_TRUE(Has(text.out, "station 2: garbled answer (")) << Describe(text);
    EXPECT_TRUE(Has(text.out, "garbled answers: 2")) << Describe(text);
}

// Half the requests are dropped. Asked once (no --retries), stations are
// missed; with --retries 8 every one is found, some after more than one
// request. The fault draws are seeded, so the line drops the same requests
// each run.
TEST(StationScan, RetriesFindStationsOnALossyLine) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--stations", "1,2,3,4,5,6,7,8,9,10", "--drop", "0.5", "--seed", "5"});
    ASSERT_TRUE(plc.ready());
    const Outcome once = RunToEnd(Scan(plc.link(), "1-10", {"--timeout", "200"}), 60000);
    const auto asked = ByStation(once.out);
    ASSERT_EQ(asked.size(), 10u) << Describe(once);
    int foundOnce = 0;
    for (const auto& [station, r] : asked) {
        foundOnce += r["answered"].toBool() ? 1 : 0;
        EXPECT_EQ(r["attempts"].toInt(), 1) << "station " << station;
    }
    EXPECT_LT(foundOnce, 10) << Describe(once);

    const Outcome retried =
        RunToEnd(Scan(plc.link(), "1-10", {"--timeout", "200", "--retries", "8"}), 120000);
    ASSERT_EQ(retried.exitCode, 0) << Describe(retried);
    int found = 0;
    int askedMore = 0;
    for (const auto& [station, r] : ByStation(retried.out)) {
        found += r["answered"].toBool() ? 1 : 0;
        askedMore += r["attempts"].toInt() > 1 ? 1 : 0;
    }
    EXPECT_EQ(found, 10) << Describe(retried);
    EXPECT_GT(askedMore, 0) << Describe(retried);
}

// A station found is asked who it is: the simulator's vendor, product and
// revision (read device identification), and libmodbus's server id. A
// device that refuses both with exception 1 is found all the same, with no
// identity; the private link has no such request, and --scan-no-identity
// asks none.
TEST(StationScan, AStationFoundSaysWhoItIs) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--stations", "2"});
    ASSERT_TRUE(plc.ready());
    const Outcome run = RunToEnd(Scan(plc.link(), "2-2", {}), 60000);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const QJsonObject found = ByStation(run.out)[2];
    EXPECT_EQ(found["vendor"].toString(), "Vexolan") << Describe(run);
    EXPECT_EQ(found["product"].toString(), "vexolan-plcsim");
    EXPECT_EQ(found["revision"].toString(), VEXOLAN_VERSION);
    EXPECT_EQ(found["serverId"].toInt(), 180);
    EXPECT_TRUE(found["running"].toBool());
    EXPECT_TRUE(found["serverData"].toString().startsWith("LMB")) << Describe(run);

    const Outcome text = RunToEnd(Scan(plc.link(), "2-2", {}, "table"), 60000);
    EXPECT_TRUE(Has(text.out, "vendor Vexolan, product vexolan-plcsim")) << Describe(text);

    for (const char* option : {"--private", "--scan-no-identity"}) {
        const Outcome readsAlone = RunToEnd(Scan(plc.link(), "2-2", {option}), 60000);
        ASSERT_EQ(readsAlone.exitCode, 0) << option << ": " << Describe(readsAlone);
        EXPECT_TRUE(ByStation(readsAlone.out)[2]["answered"].toBool()) << option;
        EXPECT_FALSE(ByStation(readsAlone.out)[2].contains("vendor")) << option;
    }

    SimulatedPlc refusing(dir, {"--exception", "1", "--exception-code", "1"}, "refusing");
    ASSERT_TRUE(refusing.ready());
    const Outcome refused = RunToEnd(Scan(refusing.link(), "1-1", {}), 60000);
    ASSERT_EQ(refused.exitCode, 0) << Describe(refused);
    const QJsonObject r = ByStation(refused.out)[1];
    EXPECT_EQ(r["exception"].toInt(), 1) << Describe(refused);
    EXPECT_FALSE(r.contains("vendor")) << Describe(refused);
    EXPECT_FALSE(r.contains("serverId")) << Describe(refused);
}

}  // namespace
