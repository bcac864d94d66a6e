// The reply reader (see the header).
#include "WsockcReply.h"

#include <algorithm>
#include <cstring>

namespace orvel {

namespace {

const char EndByte = '\x04';
constexpr size_t kReceiveChunk = 32767;
// The least free room the data buffer offers a read; it grows by half of itself when less is
// left, so the reads grow with the reply.
constexpr size_t kLeastDataRoom = 65536;

}  // namespace

TReplyDecoder::TReplyDecoder(size_t maxSize) : maxSize_(maxSize), chunk_(kReceiveChunk, '\0') { PrepareArea(); }

// Runs after each change of part, state or data buffer, since area_ is a raw pointer that a
// growing, moved or cleared buffer would leave stale. Once decoding has ended, the area is the
// chunk again.
void TReplyDecoder::PrepareArea() {
    areaInData_ = state_ == TState::NeedMore && part_ == TPart::Data;
    if (!areaInData_) {
        area_ = chunk_.data();
        areaSize_ = chunk_.size();
        return;
    }
    // Room for the data the limit allows and the end byte; the buffer never grows beyond it.
    constexpr size_t kAll = static_cast<size_t>(-1);
    const size_t room = Room();
    // One byte more than the limit allows, so that the end byte still fits: with a limit of 10 and
    // 4 bytes decoded, room is 6 and wanted 7. The comparison keeps the addition from wrapping to
    // 0 when there is practically no limit.
    const size_t wanted = room < kAll ? room + 1 : kAll;
    const size_t most = wanted < kAll - data_.Size() ? data_.Size() + wanted : kAll;
    area_ = data_.Spare(std::min(kLeastDataRoom, wanted), most);
    // The buffer's capacity may exceed what the limit allows, so the area is cut to wanted.
    areaSize_ = std::min(data_.Capacity() - data_.Size(), wanted);
}

TReplyDecoder::TState TReplyDecoder::Feed(const char* data, size_t size, size_t& consumed) {
    consumed = 0;
    if (state_ != TState::NeedMore) return state_;
    while (consumed < size && part_ != TPart::Done) {
        // What the limit still allows of this feed.
        const size_t room = maxSize_ > size_ ? maxSize_ - size_ : 0;
        const size_t left = size - consumed;
        switch (part_) {
        case TPart::SecLen:
        case TPart::AppLen:
            if (room == 0) {
                state_ = TState::TooLarge;
                PrepareArea();
                return state_;
            }
            // Without the unsigned cast, a length byte above 127 could turn negative and become a
            // huge size_t.
            want_ = static_cast<unsigned char>(data[consumed++]);
            ++size_;
            // A zero length skips its segment's part, so an empty segment needs no further byte.
            part_ = part_ == TPart::SecLen ? (want_ ? TPart::Sec : TPart::AppLen) : (want_ ? TPart::App : TPart::Data);
            break;
        case TPart::Sec:
        case TPart::App: {
            // A segment may arrive split over several feeds; want_ carries what is still missing
            // to the next one.
            const size_t take = std::min(want_, left);
            if (take > room) {
                state_ = TState::TooLarge;
                PrepareArea();
                return state_;
            }
            (part_ == TPart::Sec ? security_ : application_).append(data + consumed, take);
            consumed += take;
            size_ += take;
            want_ -= take;
            if (want_ == 0) part_ = part_ == TPart::Sec ? TPart::AppLen : TPart::Data;
            break;
        }
        case TPart::Data: {
            const void* end = std::memchr(data + consumed, EndByte, left);
            const size_t take = end ? static_cast<size_t>(static_cast<const char*>(end) - (data + consumed)) : left;
            if (take > room) {
                state_ = TState::TooLarge;
                PrepareArea();
                return state_;
            }
            data_.Append(data + consumed, take);
            consumed += take;
            size_ += take;
            if (end) {
                // The end byte is consumed but not added to size_, so a reply of exactly the limit
                // still completes.
                ++consumed;
                part_ = TPart::Done;
            }
            break;
        }
        case TPart::Done:
            break;
        }
    }
    if (part_ == TPart::Done) state_ = TState::Complete;
    PrepareArea();
    return state_;
}

// Data bytes already lie in the buffer and only need committing; bytes in the chunk go through
// Feed, which copies any data that follows the segments.
TReplyDecoder::TState TReplyDecoder::Received(size_t n) {
    n = std::min(n, areaSize_);
    if (areaInData_) {
        // The bytes are in place at the end of the data: up to the end byte they are data.
        const void* end = std::memchr(area_, EndByte, n);
        const size_t take = end ? static_cast<size_t>(static_cast<const char*>(end) - area_) : n;
        if (take > Room()) {
            state_ = TState::TooLarge;
        } else {
            data_.Commit(take);
            size_ += take;
            if (end) {
                part_ = TPart::Done;
                // With 10 bytes received and the end byte at offset 6, take is 6 and 7 < 10, so 3
                // bytes follow the reply; at offset 9 the reply is complete.
                state_ = take + 1 < n ? TState::Malformed : TState::Complete;
            }
        }
        PrepareArea();
        return state_;
    }
    size_t used = 0;
    const TState state = Feed(chunk_.data(), n, used);
    // Feed stops behind the end byte, so a remainder shows as used < n. Bytes received after
    // completion end here too, with used at 0.
    if (state == TState::Complete && used < n) state_ = TState::Malformed;
    return state_;
}

void TReplyDecoder::Reset() {
    part_ = TPart::SecLen;
    state_ = TState::NeedMore;
    want_ = 0;
    size_ = 0;
    security_.clear();
    application_.clear();
    data_.Clear(true);
    PrepareArea();
}

std::string TReplyDecoder::TakeData() {
    std::string data(data_.View());
    data_.Clear(true);
    PrepareArea();
    return data;
}

void TReplyDecoder::DiscardData() {
    data_.Clear(false);
    if (part_ == TPart::Data) data_.Spare(std::min(kStreamPiece, Room()) + 1);
    PrepareArea();
}

// Part, state and size stay as they are, so a new reply still needs Reset.
TByteBuffer TReplyDecoder::TakeBytes() {
    TByteBuffer data = std::move(data_);
    data_ = TByteBuffer();
    PrepareArea();
    return data;
}

}  // namespace orvel
