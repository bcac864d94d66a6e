// The reply reader: a pure decoder over the bytes the socket read. It owns its buffers (the
// receive area the socket reads into and the reply's parts) and never touches a socket.
//
// A reply is the security segment and the application segment (each one length byte and its
// bytes), then the data up to the byte 4. Every data byte, zero bytes included, is kept.
//
// The data goes into one buffer that grows with what has arrived, geometrically and without
// copying what is in it where the system can move its pages. Once the data has begun, the
// socket reads straight into the free end of that buffer, so a large reply is not copied on
// its way at all; the limit caps the buffer too. A reply read as a stream hands its data on in
// pieces (DiscardData after each): the buffer is then used again for the next piece, and
// memory does not grow with the reply.
#pragma once
#include "ByteBuffer.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orvel {

// The default limit of one reply: 1 GiB.
inline constexpr size_t kDefaultMaxReplySize = size_t{1} << 30;
// The most data a piece of a reply read as a stream holds: the room the data buffer keeps
// once a piece has been handed on.
inline constexpr size_t kStreamPiece = size_t{1} << 20;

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
    // Received(n) decodes the n bytes that arrived. In the data, the area is the free end of
    // the data buffer.
    char* ReceiveArea() { return area_; }
    size_t ReceiveSize() const { return areaSize_; }
    TState Received(size_t n);

    TState State() const { return state_; }
    bool Complete() const { return state_ == TState::Complete; }
    // Starts a new reply: the parts and any error are gone.
    void Reset();
    const std::string& SecuritySegment() const { return security_; }
    const std::string& ApplicationSegment() const { return application_; }
    std::string_view Data() const { return data_.View(); }  // without the end byte
    // The data as a text of its own (a copy), or as it was read (no copy); the reader's data
    // is empty after either.
    std::string TakeData();
    TByteBuffer TakeBytes();
    // The data decoded so far has been handed on: it goes, and the next bytes of the data are
    // read into the same buffer, which keeps room for a piece (kStreamPiece). A reader that
    // reads no more than a piece before it hands it on keeps the buffer near that size. The
    // limit still counts every byte of the reply.
    void DiscardData();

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
    // Sets the receive area for the next read: the free end of the data buffer while the data
    // is read, the receive chunk before it.
    void PrepareArea();
    // Data bytes that the limit still allows.
    size_t Room() const { return maxSize_ > size_ ? maxSize_ - size_ : 0; }
    TPart part_ = TPart::SecLen;
    TState state_ = TState::NeedMore;
    size_t want_ = 0;
    size_t size_ = 0;  // bytes of the reply decoded so far
    size_t maxSize_;
    std::string security_, application_;
    TByteBuffer data_;
    std::string chunk_;
    char* area_ = nullptr;
    size_t areaSize_ = 0;
    bool areaInData_ = false;  // the area is the free end of data_
};

}  // namespace orvel
