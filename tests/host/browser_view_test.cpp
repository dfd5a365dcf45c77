// The browser view's requests into a run of the tool whose line never moves:
// what the page may queue is bounded, and the page is told when to wait;
// what its rows and its link show before the PLC gave anything.
#include "view/browser_view.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <optional>
#include <string>
#include <vector>

#include "drive/driver_library.h"
#include "drive/event_log.h"
#include "drive/host_model.h"
#include "drive/link_stats.h"
#include "drive/request_book.h"
#include "drive/var_table.h"
#include "input/options.h"
#include "link/wall_clock.h"
#include "output/screen.h"

namespace host {
namespace {

// A run of the tool over a loaded driver whose line never moves: nothing
// feeds the driver but the test.
class BrowserViewTest : public ::testing::Test {
  protected:
    void Start(std::vector<ScreenVar> vars = {}) {
        std::string error;
        ASSERT_TRUE(driver.Load(VEXOLAN_LIBRARY_PATH, &error)) << error;
        info.stationNo = options.station;
        driver.SetComInfo(&info);
        table.emplace(std::move(vars), false);
        requests.emplace(driver, info, events, stats);
        model.emplace(options, line, *table, stats, events, *requests);
        view.emplace(*model);
    }
    void TearDown() override {
        view.reset();
        model.reset();
        requests.reset();
        if (table) driver.SetComInfo(nullptr);
    }

    DriverLibrary driver;
    Options options;
    ComInfo info{};
    EventLog events;
    LinkStats stats;
    const LineDescription line{};
    std::optional<VarTable> table;
    std::optional<RequestBook> requests;
    std::optional<HostModel> model;
    std::optional<BrowserView> view;
};

TEST_F(BrowserViewTest, ThePageWaitsOnceTheToolsQueueIsFull) {
    ASSERT_NO_FATAL_FAILURE(Start());

    http::WriteAsk write;
    write.area = 4;
    write.address = QStringLiteral("200");
    write.values = QJsonArray{4711};
    http::ReadAsk read;
    read.area = 4;
    read.address = QStringLiteral("0");
    read.count = 1;

    // Nothing feeds the driver, so every request stays in the tool's queue.
    for (int i = 0; i < kVexolanQueueLimit; ++i) {
        ASSERT_EQ(view->SubmitWrite(write).state, http::Submission::State::Queued) << i;
    }
    EXPECT_EQ(view->SubmitWrite(write).state, http::Submission::State::Busy);
    EXPECT_EQ(view->SubmitReadOnce(read).state, http::Submission::State::Busy);
    EXPECT_EQ(requests->Waiting(), static_cast<size_t>(kVexolanQueueLimit));

    // The run's own requests are the tool's to bound, not the page's.
    std::string why;
    EXPECT_NE(model->SubmitWrite("4 200 1", &why), 0u) << why;
}

// A variable two blocks cover has nothing the PLC gave until both have
// answered: its row shows no values and no age, as the files do.
TEST_F(BrowserViewTest, NoValuesUntilEveryBlockOfTheVariableAnswered) {
    ScreenVar v;
    v.name = QStringLiteral("v");
    v.area = 4;
    v.addressText = QStringLiteral("0");
    v.count = 4;
    ASSERT_NO_FATAL_FAILURE(Start({v}));

    VarRecord first{};
    first.areaCode = 4;
    first.count = 2;
    VarRecord second = first;
    second.address = 2;
    table->BlockGivenUp(second);
    table->BlockAnswered(first, driver, NowUs());
    std::vector<http::VariableRow> rows;
    view->Variables(0, &rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].quality, Quality::NeverRead);
    EXPECT_TRUE(rows[0].values.isEmpty());
    EXPECT_TRUE(rows[0].raw.empty());
    EXPECT_EQ(rows[0].text, "");
    EXPECT_EQ(rows[0].ageS, -1);

    table->BlockAnswered(second, driver, NowUs());
    rows.clear();
    view->Variables(0, &rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].quality, Quality::Good);
    EXPECT_EQ(rows[0].values.size(), 4);
    EXPECT_GE(rows[0].ageS, 0);
}

// The bus load is measured over a pass: before the first one ends it is not
// known, in the browser view (null on the page) and in the jsonl status
// line, as the terminal leaves it out.
TEST_F(BrowserViewTest, BusLoadNotKnownBeforeTheFirstPass) {
    ASSERT_NO_FATAL_FAILURE(Start());

    EXPECT_EQ(view->Link().busLoad, -1);
    EXPECT_TRUE(StatusJson(stats, 0)["busLoad"].isNull());
    EXPECT_EQ(StatusText(stats, 0).find("bus load"), std::string::npos);

    stats.busLoadPermille.store(0);
    stats.passes.store(1);
    EXPECT_EQ(view->Link().busLoad, 0);
    EXPECT_EQ(StatusJson(stats, 0)["busLoad"].toDouble(-1), 0);
    stats.busLoadPermille.store(250);
    EXPECT_EQ(view->Link().busLoad, 0.25);
    EXPECT_EQ(StatusJson(stats, 0)["busLoad"].toDouble(-1), 0.25);
    EXPECT_NE(StatusText(stats, 0).find("bus load 25%"), std::string::npos);
}

}  // namespace
}  // namespace host
