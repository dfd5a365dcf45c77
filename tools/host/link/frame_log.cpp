/*
 * Formats frames as trace text and keeps the latest of them in a bounded queue that writer and
 * readers share under one mutex.
 */
#include "link/frame_log.h"

#include "link/wire_text.h"

namespace host {

std::string FrameText(char direction, const QByteArray& bytes, const std::string& note) {
    std::string text = std::string(1, direction) + " " + HexBytes(bytes);
    if (!note.empty()) text += (bytes.isEmpty() ? "" : "  ") + note;
    return text;
}

void FrameLog::Add(int64_t wallMs, char direction, const QByteArray& bytes,
                   const std::string& note) {
    if (!keeping()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({wallMs, direction, bytes, note});
    while (frames_.size() > capacity_) frames_.pop_front();
}

std::vector<FrameLine> FrameLog::Lines() const {
    // Copying under the lock and formatting after it means Add may wait for the copy, but not for
    // the hex text.
    std::deque<Frame> frames;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames = frames_;
    }
    std::vector<FrameLine> lines;
    lines.reserve(frames.size());
    for (const Frame& f : frames)
        lines.push_back({f.wallMs, FrameText(f.direction, f.bytes, f.note)});
    return lines;
}

}  // namespace host
