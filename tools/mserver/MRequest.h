// The simulated server's reading of the broker protocol: requests as the listener receives
// them, and the replies it sends. Written from the wire format alone; it shares no code with
// the client's encoders or reply reader.
//
// Requests come in two formats, told apart by their first five bytes:
//   "[PZK]"  single-connection format: length fields of CountWidth digits, items ended by "f",
//            the request ended by the byte 4;
//   "{PZK}"  callback format: a five-digit size, the RPC version, the packed call, then the
//            entries of every list parameter; no end byte.
// Each format carries three kinds of request: the connection request ("TCPConnect" /
// "TCPconnect^addr^port^host^"), a remote procedure call, and the closing request "#BYE#".
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class TMFormat { Single, Callback };
enum class TMRequestKind { Call, Connect, Close };
enum class TMParamType { Literal, Reference, List, Global, Empty, Stream };

// "literal", "reference", "list", "global", "empty", "stream".
const char* MParamTypeName(TMParamType type);
const char* MFormatName(TMFormat format);  // "single", "callback"

// One parameter as it arrived. A list or global carries its entries in the order sent; a
// callback-format list also carries the value the client sent with it (normally ".x").
struct TMParam {
    TMParamType type = TMParamType::Literal;
    std::string value;
    std::vector<std::pair<std::string, std::string>> entries;
    bool operator==(const TMParam&) const = default;
};

struct TMRequest {
    TMFormat format = TMFormat::Single;
    TMRequestKind kind = TMRequestKind::Call;
    std::string rpcVersion;            // calls, and the callback connection request
    std::string name;                  // procedure name; "TCPConnect", "TCPconnect" or "#BYE#"
    std::vector<TMParam> params;       // calls; the single-format connection request's literals
    // Connection requests: the client's address and host name; the callback one adds the port
    // the client listens on.
    std::string clientAddress;
    std::string clientHost;
    int clientPort = 0;
};

// Incremental request decoder: fed whatever the socket read, it answers "need more", "a whole
// request" (removing its bytes from the buffer, so pipelined requests follow) or "malformed".
// It never reads past the bytes it holds, and it resumes where it stopped instead of parsing
// the buffer again, so a large request read in many pieces costs linear time.
//
// Notes on the formats:
// - Single format: a call without parameters is sent as "54f", which is also exactly the form of
//   one `empty` parameter; the decoder reads a lone "4f" as no parameters.
// - Callback format: `global`, `empty` and `stream` parameters are not sent at all. The size
//   field must equal the number of bytes that follow it; a request too large for five digits
//   cannot be framed and is malformed.
class TMRequestDecoder {
public:
    enum class TResult { NeedMore, Complete, Malformed };
    static constexpr size_t MaxRequestSize = size_t(64) << 20;

    void Feed(const char* data, size_t size);
    void Feed(std::string_view bytes) { Feed(bytes.data(), bytes.size()); }
    // Decodes the next request from the buffered bytes. After Malformed the decoder stays
    // malformed until Reset (the framing is lost).
    TResult Next(TMRequest& out);
    const std::string& Error() const { return error_; }
    size_t Buffered() const { return buffer_.size(); }
    void Reset();

private:
    enum class TStage {
        Prefix,
        // single-connection format
        SHead, SVersion, SName, SCommand, SParamStart, SItem, SEntry,
        // callback format
        CSize, CKind, CBye, CVersion, CPacked, CEntries,
    };
    TResult Fail(const std::string& why);
    TResult Step();
    TResult StepSingle();
    TResult StepCallback();
    bool ParsePackedCall(const std::string& packed);
    size_t Available() const { return buffer_.size() - pos_; }

    std::string buffer_;
    size_t pos_ = 0;
    TStage stage_ = TStage::Prefix;
    TMRequest req_;
    std::string error_;
    bool failed_ = false;
    int width_ = 3;              // single format: digits of the length fields
    bool singleLoneEmpty_ = false;
    size_t cbSize_ = 0;          // callback format: the size field
    size_t cbBodyStart_ = 0;
    size_t cbList_ = 0;          // callback format: index into req_.params of the list being read
};

// Decodes one request from a complete byte string. consumed (optional) receives its length.
TMRequestDecoder::TResult DecodeRequest(std::string_view bytes, TMRequest& out, std::string* error = nullptr,
                                        size_t* consumed = nullptr);

// A reply: the security segment, the application segment (each one length byte and at most 255
// bytes; longer texts are cut), the data and the byte 4.
std::string EncodeReplyHead(std::string_view security, std::string_view application);
std::string EncodeReply(std::string_view security, std::string_view application, std::string_view data);
