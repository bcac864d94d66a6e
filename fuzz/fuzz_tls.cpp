// The TLS client session over memory, no socket and no wait: the input is what the server
// answers the ClientHello with, then the server's side ends. Whatever comes, the session ends
// with a described failure (never a crash, a hang or a read past the bytes), and a failure of
// the TLS layer names its step.
#include "FuzzBudget.h"
#include "WsockcTls.h"

#include <algorithm>
#include <cstring>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orvel;

namespace {

// The server's side in memory: it hands out the input in pieces and swallows what is sent.
class TMemoryLink final : public TByteLink {
public:
    TMemoryLink(const uint8_t* data, size_t size, size_t piece) : data_(data), size_(size), piece_(piece) {}
    int SendAll(const char*, size_t size, const TNetDeadline&) override {
        sent_ += size;
        return 0;
    }
    int Receive(char* buffer, size_t size, size_t& received, const TNetDeadline&) override {
        received = std::min({size, size_ - at_, piece_});
        std::memcpy(buffer, data_ + at_, received);
        at_ += received;
        return 0;  // 0 bytes: the server closed the connection
    }
    TUnread Unread(int& code) const override {
        code = 0;
        return at_ < size_ ? TUnread::Bytes : TUnread::Ended;
    }
    size_t Sent() const { return sent_; }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0, piece_;
    size_t sent_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    TFuzzBudget budget;
    // The first byte sets how the answer is cut into reads, as the network may cut it.
    TMemoryLink link(data + 1, size - 1, 1 + static_cast<size_t>(data[0]) * 64);
    TTlsFailure failure;
    auto session = TTlsSession::Connect(link, "localhost", "", TNetDeadline::In(5000), failure);
    if (session) std::abort();  // no input can finish a handshake: it needs the server's key
    if (failure.Action != NetAction::TlsHandshake && failure.Action != NetAction::TlsCertificate) std::abort();
    if (failure.Reason.empty() && failure.Code == 0) std::abort();
    if (link.Sent() == 0) std::abort();  // the ClientHello went out first
    return 0;
}
