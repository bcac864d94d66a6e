// The reply reader: a pure decoder over the bytes the socket read. It owns its buffers (the
// receive area the socket reads into and the reply's parts) and never touches a socket.
//
// A reply is the security segment and the application segment (each one length byte and its
// bytes), then the data up to the byte 4. Every data byte, zero bytes included, is kept.
#pragma once
#include <cstddef>
#include <string>

// The default limit of one reply: 1 GiB.
inline constexpr size_t kDefaultMaxReplySize = size_t{1} << 30;

class TReplyDecoder {
public:
    // NeedMore: the reply is not complete yet. Complete: the end byte was read. Malformed: bytes
    // arrived after the end byte, that is bytes that answer no request (only Received tells
    // this). TooLarge: the reply has more bytes than the limit; decoding stops there, so memory
    // stays near the limit.
    enum class TState { NeedMore, Complete, Malformed, TooLarge };

    explicit TReplyDecoder(size_t maxSize = kDefaultMaxReplySize);

    // The limit counts every byte of the reply but the end byte.
    void SetMaxSize(size_t maxSize) { maxSize_ = maxSize; }
    size_t MaxSize() const { return maxSize_; }

    // Consumes bytes from data; returns Complete once the end byte was read. Bytes after the
    // end byte are not consumed: consumed tells how many were. Once complete (or too large),
    // nothing more is consumed until Reset.
    TState Feed(const char* data, size_t size, size_t& consumed);

    // The receive area: the socket reads at most ReceiveSize() bytes into ReceiveArea(), then
    // Received(n) decodes the n bytes that arrived.
    char* ReceiveArea() { return chunk_.data(); }
    size_t ReceiveSize() const { return chunk_.size(); }
    TState Received(size_t n);

    TState State() const { return state_; }
    bool Complete() const { return state_ == TState::Complete; }
    // Starts a new reply: the parts and any error are gone.
    void Reset();
    const std::string& SecuritySegment() const { return security_; }
    const std::string& ApplicationSegment() const { return application_; }
    const std::string& Data() const { return data_; }  // without the end byte
    std::string TakeData();

    // Where reading stands: in the security segment (its length byte included), in the
    // application segment, in the data, or done.
    enum class TSection { Security, Application, Data, Done };
    TSection Section() const {
        return part_ <= TPart::Sec ? TSection::Security
             : part_ <= TPart::App ? TSection::Application
             : part_ == TPart::Data ? TSection::Data : TSection::Done;
    }
    // The next byte wanted is a segment's length byte.
    bool AtLengthByte() const { return part_ == TPart::SecLen || part_ == TPart::AppLen; }

private:
    enum class TPart { SecLen, Sec, AppLen, App, Data, Done };
    TPart part_ = TPart::SecLen;
    TState state_ = TState::NeedMore;
    size_t want_ = 0;
    size_t size_ = 0;  // bytes of the reply decoded so far
    size_t maxSize_;
    std::string security_, application_, data_;
    std::string chunk_;
};
