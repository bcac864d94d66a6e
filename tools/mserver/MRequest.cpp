/*
 * Turns the bytes of both request formats into TMRequest values and builds the length-prefixed
 * replies. Next runs Step in a loop; Step recognises the prefix and then hands over to the
 * single-connection or the callback reader, which share buffer_, pos_, stage_ and the partly
 * filled req_. A step that lacks bytes leaves pos_ and stage_ as they were, and that is how Next
 * knows it has to wait for more input. Consumed bytes stay in the buffer until the request is
 * complete, and a failure holds until Reset.
 */
#include "MRequest.h"

namespace {

// The byte with value 4, not the digit '4', which as an item type marks an empty parameter.
constexpr char kEnd = 4;

// A plain range test also works for bytes above 127, which are negative where char is signed;
// std::isdigit would need a cast first.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number of the n digits at text[at]; false when one of them is not a digit.
bool ReadDigits(const std::string& text, size_t at, int n, size_t& value) {
    // The caller must have checked that at + n bytes exist. Callers ask for at most nine digits,
    // so value stays below 10^9 and cannot overflow.
    value = 0;
    for (int i = 0; i < n; ++i) {
        const char c = text[at + static_cast<size_t>(i)];
        if (!IsDigit(c)) return false;
        // For "012" value goes 0, 1, 12; leading zeros are simply absorbed.
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    return true;
}

} // namespace

const char* MParamTypeName(TMParamType type) {
    switch (type) {
    case TMParamType::Literal: return "literal";
    case TMParamType::Reference: return "reference";
    case TMParamType::List: return "list";
    case TMParamType::Global: return "global";
    case TMParamType::Empty: return "empty";
    case TMParamType::Stream: return "stream";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // that checks enum switches can point out an enumerator added without a name.
    return "?";
}

const char* MFormatName(TMFormat format) { return format == TMFormat::Single ? "single" : "callback"; }

// Appends and nothing more; decoding happens when Next is called, so a request may arrive in
// pieces of any size.
void TMRequestDecoder::Feed(const char* data, size_t size) {
    if (size) buffer_.append(data, size);
}

// Also drops the buffered bytes, so Next has to set aside a following request before it calls
// this. It gives req_ a fresh value too, which matters after Next has moved the old one out.
void TMRequestDecoder::Reset() {
    buffer_.clear();
    pos_ = 0;
    stage_ = TStage::Prefix;
    req_ = TMRequest{};
    error_.clear();
    failed_ = false;
    width_ = 3;
    singleLoneEmpty_ = false;
    cbSize_ = cbBodyStart_ = cbList_ = 0;
}

// Returns Malformed so that a reader can record the reason and leave in one statement.
TMRequestDecoder::TResult TMRequestDecoder::Fail(const std::string& why) {
    failed_ = true;
    error_ = why;
    return TResult::Malformed;
}

// Writes out only when the result is Complete; after NeedMore the partly read request stays in
// req_ for the next call.
TMRequestDecoder::TResult TMRequestDecoder::Next(TMRequest& out) {
    if (failed_) return TResult::Malformed;
    for (;;) {
        // Progress is a change of position or of stage. Both are compared because CKind chooses
        // the next stage without consuming a byte, and a test on pos_ alone would stop there too
        // early.
        const size_t before = pos_;
        const TStage stageBefore = stage_;
        const TResult r = Step();
        if (r == TResult::Malformed) return r;
        if (r == TResult::Complete) {
            out = std::move(req_);
            buffer_.erase(0, pos_);
            // Reset clears the buffer, so the bytes of a following request are carried around it
            // and put back. The next call then starts at position 0 with the Prefix stage.
            const std::string rest = std::move(buffer_);
            Reset();
            buffer_ = rest;
            return r;
        }
        if (pos_ == before && stage_ == stageBefore) break;  // needs more bytes
    }
    // Earlier requests have been erased by now, so the buffer holds one unfinished request and the
    // limit of 67108864 bytes is not used up by requests queued together.
    if (buffer_.size() > MaxRequestSize) return Fail("request larger than " + std::to_string(MaxRequestSize) + " bytes");
    return TResult::NeedMore;
}

// One atomic step: either consumes a whole field (and possibly changes stage) and returns
// NeedMore to be called again, or consumes nothing because the field is not complete yet.
TMRequestDecoder::TResult TMRequestDecoder::Step() {
    if (stage_ == TStage::Prefix) {
        static const std::string single = "[PZK]", callback = "{PZK}";
        // Compares only as many bytes as have arrived: "{P" can still become the callback prefix,
        // while "[Q" is refused after two bytes. With no bytes both comparisons succeed and the
        // step waits.
        const size_t n = std::min<size_t>(Available(), 5);
        const std::string_view have(buffer_.data() + pos_, n);
        const bool maySingle = single.compare(0, n, have) == 0;
        const bool mayCallback = callback.compare(0, n, have) == 0;
        if (!maySingle && !mayCallback) return Fail("unknown request prefix");
        if (n < 5) return TResult::NeedMore;
        // The two prefixes differ in their first byte, so with all five bytes present exactly one
        // of the flags is true.
        req_.format = maySingle ? TMFormat::Single : TMFormat::Callback;
        pos_ += 5;
        stage_ = maySingle ? TStage::SHead : TStage::CSize;
        return TResult::NeedMore;
    }
    return req_.format == TMFormat::Single ? StepSingle() : StepCallback();
}

// Reads one field of a single-format request per call. It checks that the whole field is buffered
// before it changes pos_ or stage_, so a field cut off by the end of the buffer is read again from
// its start.
TMRequestDecoder::TResult TMRequestDecoder::StepSingle() {
    const std::string& b = buffer_;
    const size_t w = static_cast<size_t>(width_);
    switch (stage_) {
    // The header has five bytes. "11302" is the mark "11", count width 3, a fixed '0' and kind
    // '2', a call; "10304" leads to a command instead.
    case TStage::SHead: {
        if (Available() < 5) return TResult::NeedMore;
        const std::string mark = b.substr(pos_, 2);
        const char width = b[pos_ + 2], zero = b[pos_ + 3], kind = b[pos_ + 4];
        // Widths 1 to 9 are accepted. With width 3 a length field reaches 999, which bounds each
        // parameter value.
        if (!IsDigit(width) || width == '0') return Fail("bad count width");
        if (zero != '0') return Fail("bad header");
        width_ = width - '0';
        if (mark == "11" && kind == '2') {
            req_.kind = TMRequestKind::Call;
            stage_ = TStage::SVersion;
        } else if (mark == "10" && kind == '4') {
            stage_ = TStage::SCommand;
        } else {
            return Fail("unknown request kind");
        }
        pos_ += 5;
        return TResult::NeedMore;
    }
    case TStage::SVersion:
    case TStage::SName:
    case TStage::SCommand: {
        if (Available() < 1) return TResult::NeedMore;
        // One length byte precedes the text. The cast keeps a length such as 200 from turning
        // negative where char is signed, so texts of 0 to 255 bytes can be read.
        const size_t n = static_cast<unsigned char>(b[pos_]);
        if (Available() < 1 + n) return TResult::NeedMore;
        std::string text = b.substr(pos_ + 1, n);
        if (stage_ == TStage::SVersion) {
            req_.rpcVersion = std::move(text);
            stage_ = TStage::SName;
        } else if (stage_ == TStage::SName) {
            req_.name = std::move(text);
            stage_ = TStage::SParamStart;
        } else if (text == "#BYE#") {
            // The closing request has no parameter part, so its end byte follows the text
            // directly. Nothing has been consumed yet; if that byte is still to come, the next
            // step reads the same text again.
            if (Available() < 2 + n) return TResult::NeedMore;
            if (b[pos_ + 1 + n] != kEnd) return Fail("closing request without end byte");
            req_.kind = TMRequestKind::Close;
            req_.name = std::move(text);
            pos_ += 2 + n;
            return TResult::Complete;
        } else if (text == "TCPConnect") {
            req_.kind = TMRequestKind::Connect;
            req_.name = std::move(text);
            stage_ = TStage::SParamStart;
        } else {
            return Fail("unknown command");
        }
        pos_ += 1 + n;
        return TResult::NeedMore;
    }
    case TStage::SParamStart:
        if (Available() < 1) return TResult::NeedMore;
        if (b[pos_] != '5') return Fail("parameter part does not start with 5");
        // The '5' stands once, before the first item; from here SItem repeats until it meets the
        // end byte.
        ++pos_;
        stage_ = TStage::SItem;
        return TResult::NeedMore;
    case TStage::SItem: {
        if (Available() < 1) return TResult::NeedMore;
        const char t = b[pos_];
        if (t == kEnd) {
            ++pos_;
            if (singleLoneEmpty_ && req_.params.size() == 1) req_.params.clear();  // "54f": no parameters
            // The address is the first parameter and the host name the third. The size tests leave
            // a field empty when the client sent fewer parameters.
            if (req_.kind == TMRequestKind::Connect) {
                if (req_.params.size() > 0) req_.clientAddress = req_.params[0].value;
                if (req_.params.size() > 2) req_.clientHost = req_.params[2].value;
            }
            return TResult::Complete;
        }
        TMParam p;
        if (t == '0' || t == '1' || t == '5') {
            if (Available() < 1 + w) return TResult::NeedMore;
            size_t n = 0;
            if (!ReadDigits(b, pos_ + 1, width_, n)) return Fail("bad length digits");
            // With width 3, "0003abcf" is type '0', length 3, "abc" and the closing 'f': 1 + 3 + 3
            // + 1 = 8 bytes. Because the length decides where the value ends, the value itself may
            // hold an 'f' or the byte 4.
            if (Available() < 1 + w + n + 1) return TResult::NeedMore;
            if (b[pos_ + 1 + w + n] != 'f') return Fail("parameter not ended by f");
            p.type = t == '0' ? TMParamType::Literal : t == '1' ? TMParamType::Reference : TMParamType::Stream;
            p.value = b.substr(pos_ + 1 + w, n);
            pos_ += 1 + w + n + 1;
            singleLoneEmpty_ = false;
            req_.params.push_back(std::move(p));
            return TResult::NeedMore;
        }
        if (t == '4') {
            if (Available() < 2) return TResult::NeedMore;
            if (b[pos_ + 1] != 'f') return Fail("empty parameter not ended by f");
            // True only when this empty parameter is the first one. In "54f4f" the second "4f"
            // finds params filled and sets the flag back to false, so both parameters are kept.
            singleLoneEmpty_ = req_.params.empty();
            p.type = TMParamType::Empty;
            pos_ += 2;
            req_.params.push_back(std::move(p));
            return TResult::NeedMore;
        }
        if (t == '2' || t == '3') {
            p.type = t == '2' ? TMParamType::List : TMParamType::Global;
            ++pos_;
            singleLoneEmpty_ = false;
            // The parameter is stored before its entries are read; SEntry then adds them to the
            // last element of params.
            req_.params.push_back(std::move(p));
            stage_ = TStage::SEntry;
            return TResult::NeedMore;
        }
        return Fail("unknown parameter type");
    }
    case TStage::SEntry: {
        TMParam& p = req_.params.back();
        if (Available() < w) return TResult::NeedMore;
        size_t n1 = 0, n2 = 0;
        if (!ReadDigits(b, pos_, width_, n1)) return Fail("bad subscript length");
        // Waits for one byte past the subscript, because after a zero length that byte tells an
        // empty list ("000f" with width 3) from an entry with an empty subscript, where a digit
        // follows.
        if (Available() < w + n1 + 1) return TResult::NeedMore;
        if (n1 == 0 && p.entries.empty() && b[pos_ + w] == 'f') {  // a list without entries
            pos_ += w + 1;
            stage_ = TStage::SItem;
            return TResult::NeedMore;
        }
        if (Available() < w + n1 + w) return TResult::NeedMore;
        if (!ReadDigits(b, pos_ + w + n1, width_, n2)) return Fail("bad value length");
        // With width 3, "0011002hit" holds subscript "1" and value "hi" in 3 + 1 + 3 + 2 + 1 = 10
        // bytes. The final 't' announces another entry; an 'f' ends the list and returns to SItem.
        if (Available() < w + n1 + w + n2 + 1) return TResult::NeedMore;
        const char sep = b[pos_ + w + n1 + w + n2];
        if (sep != 't' && sep != 'f') return Fail("list entry not followed by t or f");
        p.entries.emplace_back(b.substr(pos_ + w, n1), b.substr(pos_ + w + n1 + w, n2));
        pos_ += w + n1 + w + n2 + 1;
        if (sep == 'f') stage_ = TStage::SItem;
        return TResult::NeedMore;
    }
    default:
        return Fail("decoder state");
    }
}

// Reads one field of a callback-format request per call. This format has no end byte, so the
// request is complete when the last list has ended, or straight after the packed call if there is
// no list.
TMRequestDecoder::TResult TMRequestDecoder::StepCallback() {
    const std::string& b = buffer_;
    auto sizeCheck = [this]() {
        // Must run after pos_ has moved past the last field, since it measures the body from
        // cbBodyStart_ to pos_.
        const size_t got = pos_ - cbBodyStart_;
        if (got != cbSize_)
            return Fail("size field " + std::to_string(cbSize_) + " but " + std::to_string(got) + " bytes followed");
        return TResult::Complete;
    };
    // The size field counts every byte after it; a request that has run past it is refused at once
    // (one over 99999 bytes always does: its size cannot be written in five digits).
    if (stage_ != TStage::CSize && pos_ - cbBodyStart_ > cbSize_)
        return Fail("size field " + std::to_string(cbSize_) + " but more bytes followed");
    switch (stage_) {
    case TStage::CSize:
        if (Available() < 5) return TResult::NeedMore;
        if (!ReadDigits(b, pos_, 5, cbSize_)) return Fail("bad size field");
        pos_ += 5;
        cbBodyStart_ = pos_;
        stage_ = TStage::CKind;
        return TResult::NeedMore;
    case TStage::CKind:
        if (Available() < 1) return TResult::NeedMore;
        // This byte is only looked at. It stays in the buffer as the start of the version field or
        // as the first digit of the closing request's inner length.
        if (b[pos_] == '|') stage_ = TStage::CVersion;
        else if (IsDigit(b[pos_])) stage_ = TStage::CBye;
        else return Fail("neither a version field nor a closing request");
        return TResult::NeedMore;
    case TStage::CBye: {
        // "{PZK}" + StrPack(StrPack("#BYE#", 5), 5): the size field was the outer length.
        if (Available() < cbSize_) return TResult::NeedMore;
        size_t inner = 0;
        // In "{PZK}0001000005#BYE#" the size is 10 and the inner length 5, and 5 + 5 = 10. The
        // test for fewer than five bytes comes first so that ReadDigits stays inside the bytes
        // waited for.
        if (cbSize_ < 5 || !ReadDigits(b, pos_, 5, inner) || inner + 5 != cbSize_) return Fail("bad closing request");
        if (b.compare(pos_ + 5, inner, "#BYE#") != 0) return Fail("unknown command");
        req_.kind = TMRequestKind::Close;
        req_.name = "#BYE#";
        pos_ += cbSize_;
        return TResult::Complete;
    }
    case TStage::CVersion: {
        if (Available() < 2) return TResult::NeedMore;
        // The field is '|', a length byte and the text, 2 + n bytes in all.
        const size_t n = static_cast<unsigned char>(b[pos_ + 1]);
        if (Available() < 2 + n) return TResult::NeedMore;
        req_.rpcVersion = b.substr(pos_ + 2, n);
        pos_ += 2 + n;
        stage_ = TStage::CPacked;
        return TResult::NeedMore;
    }
    case TStage::CPacked: {
        if (Available() < 5) return TResult::NeedMore;
        size_t n = 0;
        if (!ReadDigits(b, pos_, 5, n)) return Fail("bad packed-call length");
        if (Available() < 5 + n) return TResult::NeedMore;
        const std::string packed = b.substr(pos_ + 5, n);
        // Advanced before the contents are examined, because both sizeCheck calls below count the
        // packed call as consumed.
        pos_ += 5 + n;
        static const std::string connect = "TCPconnect^";
        // A procedure call starts with three digits, so this text cannot be mistaken for one.
        if (packed.compare(0, connect.size(), connect) == 0) {
            // TCPconnect^address^port^host^
            std::vector<std::string> f;
            size_t start = connect.size();
            // Each field must end with its own caret: "a^9200^h^" gives three fields, while
            // "a^9200^h" gives two and the host name stays empty.
            for (size_t caret; (caret = packed.find('^', start)) != std::string::npos; start = caret + 1)
                f.push_back(packed.substr(start, caret - start));
            if (f.size() < 2) return Fail("connection request without address and port");
            size_t port = 0;
            // The length is limited to five digits before reading; the range test then refuses a
            // number such as 70000.
            if (f[1].empty() || f[1].size() > 5 || !ReadDigits(f[1], 0, static_cast<int>(f[1].size()), port) ||
                port > 65535)
                return Fail("bad callback port");
            req_.kind = TMRequestKind::Connect;
            req_.name = "TCPconnect";
            req_.clientAddress = f[0];
            req_.clientPort = static_cast<int>(port);
            if (f.size() > 2) req_.clientHost = f[2];
            return sizeCheck();
        }
        if (!ParsePackedCall(packed)) return TResult::Malformed;
        req_.kind = TMRequestKind::Call;
        // Finds the first list. Entries follow the packed call in the order of the list
        // parameters, so cbList_ moves from list to list and skips the others.
        for (cbList_ = 0; cbList_ < req_.params.size(); ++cbList_)
            if (req_.params[cbList_].type == TMParamType::List) break;
        if (cbList_ == req_.params.size()) return sizeCheck();
        stage_ = TStage::CEntries;
        return TResult::NeedMore;
    }
    case TStage::CEntries: {
        if (Available() < 3) return TResult::NeedMore;
        size_t n1 = 0, n2 = 0;
        if (!ReadDigits(b, pos_, 3, n1)) return Fail("bad subscript length");
        // Entries here have no 't' or 'f' after them: "0011002hi000" is one entry and the end of
        // its list, and a list without entries sends just "000".
        if (n1 == 0) {  // "000": this list's entries end
            pos_ += 3;
            // The increment comes before the search, or the list just ended would be found again.
            // If another list follows, the stage stays CEntries.
            for (++cbList_; cbList_ < req_.params.size(); ++cbList_)
                if (req_.params[cbList_].type == TMParamType::List) break;
            if (cbList_ == req_.params.size()) return sizeCheck();
            return TResult::NeedMore;
        }
        if (Available() < 3 + n1 + 3) return TResult::NeedMore;
        if (!ReadDigits(b, pos_ + 3 + n1, 3, n2)) return Fail("bad value length");
        if (Available() < 3 + n1 + 3 + n2) return TResult::NeedMore;
        req_.params[cbList_].entries.emplace_back(b.substr(pos_ + 3, n1), b.substr(pos_ + 3 + n1 + 3, n2));
        pos_ += 3 + n1 + 3 + n2;
        return TResult::NeedMore;
    }
    default:
        return Fail("decoder state");
    }
}

// header (StrPack(..., 3)) then the call part StrPack(f + name + "^" + StrPack(items, 5), 5);
// items are StrPack(type + value, 3) each.
bool TMRequestDecoder::ParsePackedCall(const std::string& packed) {
    size_t h = 0, c = 0, itemsLen = 0;
    // Fail records the reason and the comma operator then yields false; StepCallback turns that
    // into Malformed.
    if (packed.size() < 3 || !ReadDigits(packed, 0, 3, h)) return Fail("bad header length"), false;
    size_t p = 3 + h;
    if (packed.size() < p + 5 || !ReadDigits(packed, p, 5, c)) return Fail("bad call-part length"), false;
    // Exact equality refuses surplus bytes as well as missing ones. The header is stepped over by
    // its length and its text is not kept.
    if (packed.size() != p + 5 + c) return Fail("call part does not fill the packed call"), false;
    const std::string body = packed.substr(p + 5);
    if (body.empty() || (body[0] != '0' && body[0] != '1')) return Fail("bad list flag"), false;
    // The search starts after the list flag. In "0GETX^000050020A" the caret is at 5 and the items
    // start at 11 with length 5; the one item, of length 2, is type '0' with the value "A".
    const size_t caret = body.find('^', 1);
    if (caret == std::string::npos) return Fail("procedure name not ended by ^"), false;
    req_.name = body.substr(1, caret - 1);
    if (body.size() < caret + 6 || !ReadDigits(body, caret + 1, 5, itemsLen)) return Fail("bad items length"), false;
    if (body.size() != caret + 6 + itemsLen) return Fail("items do not fill the call part"), false;
    const std::string items = body.substr(caret + 6);
    bool hasList = false;
    for (size_t q = 0; q < items.size();) {
        size_t n = 0;
        if (items.size() < q + 3 || !ReadDigits(items, q, 3, n)) return Fail("bad item length"), false;
        // The item length includes the type character, so 1 means an empty value and 0 is refused;
        // n - 1 below would otherwise wrap around.
        if (n == 0 || items.size() < q + 3 + n) return Fail("bad item"), false;
        TMParam param;
        const char t = items[q + 3];
        if (t == '0') param.type = TMParamType::Literal;
        else if (t == '1') param.type = TMParamType::Reference;
        else if (t == '2') param.type = TMParamType::List, hasList = true;
        else return Fail("unknown parameter type"), false;
        param.value = items.substr(q + 4, n - 1);
        req_.params.push_back(std::move(param));
        q += 3 + n;
    }
    // The flag must be '1' exactly when at least one parameter is a list.
    if (hasList != (body[0] == '1')) return Fail("list flag does not match the parameters"), false;
    return true;
}

TMRequestDecoder::TResult DecodeRequest(std::string_view bytes, TMRequest& out, std::string* error, size_t* consumed) {
    TMRequestDecoder d;
    d.Feed(bytes);
    const auto r = d.Next(out);
    if (error) *error = d.Error();
    // Next erases what it used, so the difference is the length of the first request: of 30 bytes
    // with 10 left over, 20 were consumed. An incomplete or malformed request gives 0.
    if (consumed) *consumed = r == TMRequestDecoder::TResult::Complete ? bytes.size() - d.Buffered() : 0;
    return r;
}

std::string EncodeReplyHead(std::string_view security, std::string_view application) {
    // Cut to 255 so that each length fits its single byte. Two empty segments still produce two
    // zero bytes.
    security = security.substr(0, 255);
    application = application.substr(0, 255);
    std::string out;
    out.reserve(2 + security.size() + application.size());
    out += static_cast<char>(security.size());
    out += security;
    out += static_cast<char>(application.size());
    out += application;
    return out;
}

std::string EncodeReply(std::string_view security, std::string_view application, std::string_view data) {
    // Builds the whole reply in memory. A sender that streams its data can use EncodeReplyHead
    // alone and add the end byte itself.
    std::string out = EncodeReplyHead(security, application);
    out += data;
    out += kEnd;
    return out;
}
