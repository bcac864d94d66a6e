// The reply reader (see the header).
#include "WsockcReply.h"

#include <algorithm>
#include <cstring>

namespace {

const char EndByte = '\x04';
constexpr size_t kReceiveChunk = 32767;

}  // namespace

TReplyDecoder::TReplyDecoder(size_t maxSize) : maxSize_(maxSize), chunk_(kReceiveChunk, '\0') {}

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
            if (room == 0) return state_ = TState::TooLarge;
            want_ = static_cast<unsigned char>(data[consumed++]);
            ++size_;
            part_ = part_ == TPart::SecLen ? (want_ ? TPart::Sec : TPart::AppLen) : (want_ ? TPart::App : TPart::Data);
            break;
        case TPart::Sec:
        case TPart::App: {
            const size_t take = std::min(want_, left);
            if (take > room) return state_ = TState::TooLarge;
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
            if (take > room) return state_ = TState::TooLarge;
            // A large reply grows the data four times at a step: fewer regrowth copies, and fewer
            // fresh pages touched by buffers given up on the way (pages reserved but not yet
            // written cost nothing). The limit caps the reservation.
            if (data_.size() + take > data_.capacity())
                data_.reserve(std::min(std::max(data_.size() + take, 4 * data_.capacity()), maxSize_));
            data_.append(data + consumed, take);
            consumed += take;
            size_ += take;
            if (end) {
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
    return state_;
}

TReplyDecoder::TState TReplyDecoder::Received(size_t n) {
    n = std::min(n, chunk_.size());
    size_t used = 0;
    const TState state = Feed(chunk_.data(), n, used);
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
    data_.clear();
}

std::string TReplyDecoder::TakeData() {
    std::string data = std::move(data_);
    data_.clear();
    return data;
}
