#include "view/http/stream_hub.h"

#include <malloc.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <memory>
#include <vector>

#include "input/value_types.h"
#include "link/wall_clock.h"
#include "view/http/api_json.h"
#include "view/http/event_ring.h"
#include "view/http/view_source.h"

namespace host {
namespace http {
namespace {

constexpr size_t kMostEventsAChunk = 1000;

std::string SseEvent(const char* name, const QJsonObject& data) {
    return std::string("event: ") + name +
           "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact).toStdString() + "\n\n";
}

}  // namespace

StreamHub::StreamHub(ViewSource& source, EventRing& events, HubSettings settings)
    : source_(source), events_(events), settings_(std::move(settings)) {}

StreamHub::~StreamHub() {
    Stop();
}

void StreamHub::Start() {
    thread_ = std::thread([this] { Run(); });
}

void StreamHub::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    events_.Wake();
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const std::string> StreamHub::Join(uint64_t* chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (pages_++ == 0) {
        // Nothing was gathered while no page was open: start from now.
        std::vector<VariableRow> none;
        change_ = source_.Variables(UINT64_MAX, &none);
        event_ = events_.Newest();
        chunks_.clear();
        hello_.reset();
    }
    changed_.notify_all();
    // Pages that open together wait for the one hello being built rather
    // than each building its own: at many thousand rows each costs a pass
    // over the table and a copy of it.
    changed_.wait(lock, [this] { return stopping_ || !buildingHello_; });
    // A hello serves every page that opens while the chunks after it are
    // kept: its rows are no older than its chunk, and the page is sent
    // every chunk after that.
    const bool kept = chunks_.empty() || chunks_.front().first <= helloChunk_ + 1;
    if (hello_ != nullptr && kept && newestChunk_ - helloChunk_ < settings_.keepChunks / 2) {
        *chunk = helloChunk_;
        return hello_;
    }
    // The rows as they are now (a row changed since the last chunk comes
    // again in the next, no older than here), the events up to the last
    // chunk (the next holds those after it).
    buildingHello_ = true;
    const uint64_t at = newestChunk_;
    std::vector<VariableRow> rows;
    source_.Variables(0, &rows);
    const size_t count = settings_.helloEvents;
    const uint64_t from = event_ > count ? event_ - count : 0;
    std::vector<ViewEvent> events = events_.Since(from, count);
    while (!events.empty() && events.back().seq > event_) events.pop_back();
    const LinkSnapshot link = source_.Link();
    const int64_t now = WallMs();
    // Written out without the lock: at many thousand rows that takes long
    // enough to hold up the gathering.
    lock.unlock();
    auto text = std::make_shared<const std::string>(
        "retry: 1000\n\nevent: hello\ndata: " +
        JsonWithRows(QJsonObject{{"run", QString::fromStdString(settings_.run)},
                                 {"nowMs", static_cast<double>(now)},
                                 {"now", QString::fromStdString(IsoTime(now))},
                                 {"httpWrites", settings_.writesAllowed},
                                 {"valueTypes", ValueTypesJson()},
                                 {"link", LinkToJson(link)},
                                 {"events", EventsToJson(events)}},
                     rows) +
        "\n\n");
    rows.clear();
    rows.shrink_to_fit();
    // The hello's JSON takes tens of MB on the way at many thousand rows.
    malloc_trim(0);
    lock.lock();
    buildingHello_ = false;
    hello_ = text;
    helloChunk_ = at;
    changed_.notify_all();
    *chunk = at;
    return text;
}

void StreamHub::Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --pages_;
}

StreamHub::Next StreamHub::After(uint64_t* chunk, std::string* out,
                                 std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return stopping_ || newestChunk_ > *chunk; });
    if (stopping_) return Next::Stopped;
    if (newestChunk_ <= *chunk) return Next::Nothing;
    if (chunks_.empty() || chunks_.front().first > *chunk + 1) return Next::Behind;
    for (const auto& c : chunks_) {
        if (c.first > *chunk) out->append(c.second);
    }
    *chunk = newestChunk_;
    return Next::Data;
}

void StreamHub::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (pages_ == 0) {
            changed_.wait(lock, [this] { return stopping_ || pages_ > 0; });
            continue;
        }
        const uint64_t seen = event_;
        lock.unlock();
        // New events go out at once; rows and the link at the period's pace.
        events_.WaitAfter(seen, std::chrono::milliseconds(settings_.periodMs));
        lock.lock();
        if (!stopping_ && pages_ > 0) Gather();
    }
}

void StreamHub::Gather() {
    std::string text;
    const std::vector<ViewEvent> fresh = events_.Since(event_, kMostEventsAChunk);
    if (!fresh.empty()) {
        event_ = fresh.back().seq;
        text += SseEvent("events", QJsonObject{{"events", EventsToJson(fresh)}});
    }
    std::vector<VariableRow> rows;
    change_ = source_.Variables(change_, &rows);
    const int64_t now = WallMs();
    if (!rows.empty()) {
        text += SseEvent("values", QJsonObject{{"nowMs", static_cast<double>(now)},
                                               {"variables", RowsToJson(rows)}});
    }
    const int64_t steady = NowMs();
    if (steady - statusMs_ >= settings_.statusEveryMs) {
        statusMs_ = steady;
        text += SseEvent("status", QJsonObject{{"run", QString::fromStdString(settings_.run)},
                                               {"nowMs", static_cast<double>(now)},
                                               {"now", QString::fromStdString(IsoTime(now))},
                                               {"link", LinkToJson(source_.Link())}});
    }
    if (steady - agesMs_ >= settings_.agesEveryMs) {
        agesMs_ = steady;
        std::vector<int64_t> lastGood;
        source_.LastGood(&lastGood);
        if (!lastGood.empty()) {
            // Ages as of now, after the times were read.
            text += SseEvent("ages", QJsonObject{{"ageMs", AgesToJson(lastGood, WallMs())}});
        }
    }
    if (text.empty()) return;
    chunks_.emplace_back(++newestChunk_, std::move(text));
    while (chunks_.size() > settings_.keepChunks) chunks_.pop_front();
    changed_.notify_all();
    if (onChunk_) onChunk_();
}

}  // namespace http
}  // namespace host
