// Answers that come later than the time-out and the guard after it: Modbus
// RTU has no transaction id, so an answer of the same shape as another
// request's passes every check in that request's window. vexolan-host must
// not let that last: a station whose late answer it has measured is waited
// for long enough, and a write whose echo could be an earlier one's is read
// back before it is reported. Seeded faults of vexolan-plcsim on a pty; the
// runs are bounded by the work done.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <map>
#include <string>
#include <vector>

#include "plc_harness.h"

namespace {

using harness::Describe;
using harness::Dump;
using harness::JsonLines;
using harness::OfType;
using harness::Outcome;
using harness::RunToEnd;
using harness::ScratchDir;
using harness::SimulatedPlc;

std::vector<std::string> Host(const std::string& link, const std::vector<std::string>& extra) {
    return harness::HostCommand(
        {"--device", link, "--format", "jsonl", "--duration", "150", "--allow-giveups"}, extra);
}

// Four one-word blocks, each answer of the same shape; one answer in ten
// comes 250 ms late against a time-out of 100 ms, past the time-out and the
// guard the run starts with. No value shown good is another block's: not
// before the tool has measured how late the station answers (an answer that
// may be an unanswered request's is not shown), and not after it (the
// station's time-out then covers its late answers).
TEST(LateAnswersPastTheGuard, NoWrongValueShownGoodAndTheTimeoutLearnt) {
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--late", "0.1:250", "--seed", "20", "--set", "hr:40001=1111", "--set",
                           "hr:40101=2222", "--set", "hr:40201=3333", "--set", "hr:40301=4444"});
    ASSERT_TRUE(plc.ready());
    const std::string vars = dir.File("four.vars", "a 4 0 1\nb 4 200 1\nc 4 400 1\nd 4 600 1\n");
    const Outcome run = RunToEnd(
        Host(plc.link(), {"--vars", vars, "--timeout", "100", "--refresh", "10", "--cycles", "80"}),
        120000);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);

    const std::map<QString, int> held = {{"a", 1111}, {"b", 2222}, {"c", 3333}, {"d", 4444}};
    bool measured = false;
    int goodAfter = 0;
    for (const QJsonObject& o : JsonLines(run.out)) {
        const QString type = o["type"].toString();
        if (type == "notice" && o["text"].toString().contains("answers in")) measured = true;
        if (type != "values" && type != "final") continue;
        for (const auto& row : o["vars"].toArray()) {
            const QJsonObject v = row.toObject();
            if (v["quality"].toString() != "good") continue;
            if (measured) ++goodAfter;
            EXPECT_EQ(v["raw"].toArray(), QJsonArray{held.at(v["name"].toString())})
                << v["name"].toString().toStdString() << "\n"
                << Describe(run);
        }
    }
    EXPECT_TRUE(measured) << Describe(run);
    EXPECT_GT(goodAfter, 0) << Describe(run);

    const QJsonObject summary = OfType(run.out, "summary").back();
    const QJsonObject station = summary["stations"].toArray().first().toObject();
    EXPECT_EQ(station["station"].toInt(), 1);
    EXPECT_GT(station["timeoutMs"].toDouble(), 100) << Describe(run);
    EXPECT_GT(station["answersInMs"].toDouble(), 100) << Describe(run);

    // --fixed-timeout keeps the time-out; the guard alone keeps the late
    // answers off the other blocks.
    const Outcome fixed = RunToEnd(
        Host(plc.link(), {"--vars", vars, "--timeout", "100", "--fixed-timeout", "--cycles", "5"}),
        120000);
    ASSERT_EQ(fixed.exitCode, 0) << Describe(fixed);
    const QJsonObject kept =
        OfType(fixed.out, "summary").back()["stations"].toArray()[0].toObject();
    EXPECT_EQ(kept["timeoutMs"].toDouble(), 100) << Describe(fixed);
}

// Pairs of two-word writes, A then B, each pair to a target of its own. Half
// of the answers come late, past the time-out and the guard, and three
// requests in ten are lost: A's late echo (address and quantity, as B's)
// can arrive while B waits, after the PLC lost B. No B is reported accepted
// unless the PLC holds it; every write ends in one outcome.
TEST(LateAnswersPastTheGuard, NoWriteAcceptedOnAnEchoThatWasAnothers) {
    constexpr int kPairs = 40;
    ScratchDir dir;
    SimulatedPlc plc(dir, {"--late", "0.5:130", "--drop", "0.3", "--seed", "3"});
    ASSERT_TRUE(plc.ready());
    std::vector<std::string> args = {"--timeout", "50", "--retries", "3", "--refresh", "0"};
    for (int i = 0; i < kPairs; ++i) {
        const std::string at = "4 " + std::to_string(8 * i) + " ";
        args.push_back("--write");
        args.push_back(at + std::to_string(1000 + i) + "," + std::to_string(2000 + i));
        args.push_back("--write");
        args.push_back(at + std::to_string(3000 + i) + "," + std::to_string(4000 + i));
    }
    const Outcome run = RunToEnd(Host(plc.link(), args), 150000);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const Dump dump = plc.StopAndDump();
    const auto cell = [&](int address) {
        const auto found = dump.find({1, "hr", address});
        return found == dump.end() ? 0 : found->second;
    };

    // Each write's last event is its outcome; "not confirmed ... sent
    // again" is followed by the outcome of the second sending.
    std::map<int, QJsonObject> last;
    for (const QJsonObject& e : OfType(run.out, "write")) last[e["request"].toInt()] = e;
    ASSERT_EQ(last.size(), static_cast<size_t>(2 * kPairs)) << Describe(run);
    int acceptedB = 0;
    for (int i = 0; i < kPairs; ++i) {
        const QJsonObject& b = last[2 * i + 2];
        const QString outcome = b["outcome"].toString();
        EXPECT_NE(b["detail"].toString(), "the PLC holds other values; sent again");
        if (outcome != "accepted") continue;
        ++acceptedB;
        EXPECT_EQ(cell(40001 + 4 * i), 3000 + i) << "B of pair " << i << "\n" << Describe(run);
        EXPECT_EQ(cell(40002 + 4 * i), 4000 + i) << "B of pair " << i << "\n" << Describe(run);
    }
    EXPECT_GT(acceptedB, kPairs / 2) << Describe(run);
}

}  // namespace
