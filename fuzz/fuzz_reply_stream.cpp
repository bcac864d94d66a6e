// A reply read as a stream, cut into pieces whose sizes come from the input: the reply reader
// handing its data on piece by piece gives the data of the reply read whole, in memory that does
// not grow with it; the lines of the pieces (TLineSplitter) are the lines of the whole text;
// orvel-rpc's printing of the pieces is the printing of the whole reply, in both modes.
#include "FuzzBudget.h"
#include "RpcOutput.h"
#include "StringList.h"
#include "Wsockc.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace orvel;

namespace {

// The input's pieces: sizes from 1 to 64, cycled.
std::vector<std::string_view> Pieces(std::string_view text, const std::vector<size_t>& sizes) {
    std::vector<std::string_view> pieces;
    for (size_t at = 0, k = 0; at < text.size(); ++k) {
        const size_t n = std::min(sizes[k % sizes.size()], text.size() - at);
        pieces.push_back(text.substr(at, n));
        at += n;
    }
    return pieces;
}

void CheckDecoder(std::string_view bytes, const std::vector<size_t>& sizes) {
    TReplyDecoder whole;
    size_t used = 0;
    const auto wholeState = whole.Feed(bytes.data(), bytes.size(), used);
    TReplyDecoder streamed;
    std::string data;
    auto state = TReplyDecoder::TState::NeedMore;
    size_t k = 0;
    for (size_t at = 0; at < bytes.size() && state == TReplyDecoder::TState::NeedMore; ++k) {
        const size_t n = std::min({sizes[k % sizes.size()], bytes.size() - at, streamed.ReceiveSize()});
        // A buffer of exactly the piece's size, so a read past it is caught.
        std::unique_ptr<char[]> piece(new char[n]);
        std::memcpy(piece.get(), bytes.data() + at, n);
        std::memcpy(streamed.ReceiveArea(), piece.get(), n);
        state = streamed.Received(n);
        at += n;
        data += streamed.Data();
        if (streamed.Section() == TReplyDecoder::TSection::Data) {
            streamed.DiscardData();
            if (!streamed.Data().empty()) __builtin_trap();
        }
    }
    if (wholeState == TReplyDecoder::TState::Complete && used == bytes.size()) {
        if (state != TReplyDecoder::TState::Complete || data != whole.Data()) __builtin_trap();
        if (streamed.SecuritySegment() != whole.SecuritySegment() ||
            streamed.ApplicationSegment() != whole.ApplicationSegment())
            __builtin_trap();
    }
    if (state == TReplyDecoder::TState::Complete && data.find('\x04') != std::string::npos) __builtin_trap();
}

void CheckLines(std::string_view text, const std::vector<std::string_view>& pieces) {
    TLineSplitter splitter;
    std::vector<std::string> lines;
    for (const std::string_view piece : pieces) {
        splitter.Feed(piece);
        for (std::string_view line; splitter.Next(line);) lines.emplace_back(line);
    }
    std::string_view last;
    if (splitter.Finish(last)) lines.emplace_back(last);
    if (lines != TStringList::SplitLines(text)) __builtin_trap();
}

void CheckPrinter(std::string_view text, const std::vector<std::string_view>& pieces) {
    for (const bool raw : {false, true}) {
        std::ostringstream out;
        TReplyPrinter printer(out, raw);
        for (const std::string_view piece : pieces) printer.Data(piece);
        printer.End(nullptr);
        std::string expected;
        if (raw) {
            expected = text;
        } else {
            for (const auto& line : TerminalLines(std::string(text))) expected += line + "\n";
        }
        if (out.str() != expected) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 1 << 16) return 0;
    const TFuzzBudget budget;
    const size_t nSizes = 1 + data[0] % 8;
    if (size < 1 + nSizes) return 0;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < nSizes; ++i) sizes.push_back(1 + data[1 + i] % 64);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1 + nSizes, size - 1 - nSizes);
    CheckDecoder(text, sizes);
    const std::vector<std::string_view> pieces = Pieces(text, sizes);
    CheckLines(text, pieces);
    CheckPrinter(text, pieces);
    return 0;
}
