// The last frames on the line, as --trace prints them, for the browser view.
// The link loop adds a copy of each frame's bytes under a short lock once a
// reader has asked for them; formatting waits until someone reads.
#ifndef VEXOLAN_HOST_FRAME_LOG_H
#define VEXOLAN_HOST_FRAME_LOG_H

#include <QtCore/QByteArray>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace host {

struct FrameLine {
    int64_t wallMs = 0;
    std::string text;  // "> 01 03 9C 41 00 04 ..." or "< ...  note", as --trace prints it
};

class FrameLog {
  public:
    explicit FrameLog(size_t capacity = 64) : capacity_(capacity ? capacity : 1) {}

    // Frames are kept from the first call on; before it Add costs a load. A
    // reader asks for it, so it is a reader's (const) call.
    void Keep() const { keeping_.store(true); }
    bool keeping() const { return keeping_.load(std::memory_order_relaxed); }

    // '>' for a request, '<' for an answer; `note` as --trace adds it.
    void Add(int64_t wallMs, char direction, const QByteArray& bytes, const std::string& note);
    // Oldest first.
    std::vector<FrameLine> Lines() const;

  private:
    struct Frame {
        int64_t wallMs;
        char direction;
        QByteArray bytes;
        std::string note;
    };
    mutable std::atomic<bool> keeping_{false};
    mutable std::mutex mutex_;
    std::deque<Frame> frames_;
    const size_t capacity_;
};

// The text of a --trace frame line after its time.
std::string FrameText(char direction, const QByteArray& bytes, const std::string& note);

}  // namespace host

#endif  // VEXOLAN_HOST_FRAME_LOG_H
