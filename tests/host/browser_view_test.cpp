// The browser view's requests into a run of the tool whose line never moves:
// what the page may queue is bounded, and the page is told when to wait.
#include "view/browser_view.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <string>

#include "drive/driver_library.h"
#include "drive/event_log.h"
#include "drive/host_model.h"
#include "drive/link_stats.h"
#include "drive/request_book.h"
#include "drive/var_table.h"
#include "input/options.h"
#include "output/screen.h"

namespace host {
namespace {

TEST(BrowserViewRequests, ThePageWaitsOnceTheToolsQueueIsFull) {
    DriverLibrary driver;
    std::string error;
    ASSERT_TRUE(driver.Load(VEXOLAN_LIBRARY_PATH, &error)) << error;
    Options options;
    ComInfo info{};
    info.stationNo = options.station;
    EventLog events;
    LinkStats stats;
    VarTable table({}, false);
    RequestBook requests(driver, info, events, stats);
    const LineDescription line{};
    HostModel model(options, line, table, stats, events, requests);
    BrowserView view(model);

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
        ASSERT_EQ(view.SubmitWrite(write).state, http::Submission::State::Queued) << i;
    }
    EXPECT_EQ(view.SubmitWrite(write).state, http::Submission::State::Busy);
    EXPECT_EQ(view.SubmitReadOnce(read).state, http::Submission::State::Busy);
    EXPECT_EQ(requests.Waiting(), static_cast<size_t>(kVexolanQueueLimit));

    // The run's own requests are the tool's to bound, not the page's.
    std::string why;
    EXPECT_NE(model.SubmitWrite("4 200 1", &why), 0u) << why;
}

}  // namespace
}  // namespace host
