// The holder of codes: what it holds after a move, an assignment or a clear, and that the bytes
// it lets go are zero. The holder lives in a byte array of the test's own (placement), so the
// bytes are read where they are still the test's, never in freed memory.
#include "Secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <type_traits>

using namespace orvel;

namespace {

static_assert(!std::is_copy_constructible_v<TSecret> && !std::is_copy_assignable_v<TSecret>);
static_assert(std::is_nothrow_move_constructible_v<TSecret> && std::is_nothrow_move_assignable_v<TSecret>);

const std::string kShort = "PASS1234!";                         // inside the holder
const std::string kLong = "VERIFY-CODE-THAT-IS-LONGER-THAN-THE-INLINE-SPACE-0123456789";  // a block of its own

bool Holds(const unsigned char* bytes, size_t size, const std::string& text) {
    return std::search(bytes, bytes + size, text.begin(), text.end()) != bytes + size;
}

// A holder in a buffer of the test's own.
struct Placed {
    alignas(TSecret) unsigned char bytes[sizeof(TSecret)];
    TSecret* holder;
    Placed() {
        std::memset(bytes, 0xA5, sizeof bytes);
        holder = new (bytes) TSecret();
    }
    void Destroy() {
        holder->~TSecret();
        holder = nullptr;
    }
    ~Placed() {
        if (holder) holder->~TSecret();
    }
    bool AllZero() const {
        return std::all_of(std::begin(bytes), std::end(bytes), [](unsigned char b) { return b == 0; });
    }
    bool HoldsText(const std::string& text) const { return Holds(bytes, sizeof bytes, text); }
};

TEST(Secret, MoveAssignAppendAndClearKeepTheValueWhereItBelongs) {
    struct Case {
        const char* what;
        std::function<void(TSecret& placed, TSecret& other)> step;
        std::string placedValue, otherValue;
    };
    const Case cases[] = {
        {"assign", [](TSecret& p, TSecret&) { p = kShort; }, kShort, ""},
        {"assign a long value", [](TSecret& p, TSecret&) { p = kLong; }, kLong, ""},
        {"assign a shorter value", [](TSecret& p, TSecret&) { p = kShort; p = "AB"; }, "AB", ""},
        {"append in pieces", [](TSecret& p, TSecret&) { p.Append("DOC"); p.Append(';'); p.Append(kLong); },
         "DOC;" + kLong, ""},
        {"append a part of itself", [](TSecret& p, TSecret&) { p = kShort; p.Append(p.View().substr(0, 4)); },
         kShort + "PASS", ""},
        {"assign a part of itself", [](TSecret& p, TSecret&) { p = kShort; p.Assign(p.View().substr(4)); }, "1234!",
         ""},
        {"clear", [](TSecret& p, TSecret&) { p = kLong; p.Clear(); }, "", ""},
        {"move out of it", [](TSecret& p, TSecret& o) { p = kShort; o = std::move(p); }, "", kShort},
        {"move a long value out of it", [](TSecret& p, TSecret& o) { p = kLong; o = std::move(p); }, "", kLong},
        {"move into it", [](TSecret& p, TSecret& o) { p = "OLD"; o = kShort; p = std::move(o); }, kShort, ""},
        {"move-construct from it",
         [](TSecret& p, TSecret& o) {
             p = kShort;
             TSecret taken(std::move(p));
             o = std::move(taken);
         },
         "", kShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Placed placed;
        TSecret other;
        c.step(*placed.holder, other);
        EXPECT_EQ(placed.holder->View(), c.placedValue);
        EXPECT_EQ(other.View(), c.otherValue);
        EXPECT_EQ(placed.holder->Empty(), c.placedValue.empty());
    }
}

TEST(Secret, BytesItLetsGoAreZero) {
    struct Case {
        const char* what;
        std::function<void(Placed&)> step;
        std::string gone;  // must be nowhere in the holder's bytes
    };
    const Case cases[] = {
        {"destroyed", [](Placed& p) { *p.holder = kShort; p.Destroy(); }, kShort},
        {"destroyed after growing", [](Placed& p) { *p.holder = kShort; p.holder->Append(kLong); p.Destroy(); },
         kShort},
        {"cleared", [](Placed& p) { *p.holder = kShort; p.holder->Clear(); }, kShort},
        {"given a shorter value", [](Placed& p) { *p.holder = kShort; *p.holder = "AB"; }, "1234!"},
        {"grown out of its inline space", [](Placed& p) { *p.holder = kShort; p.holder->Append(kLong); }, kShort},
        {"moved from",
         [](Placed& p) {
             *p.holder = kShort;
             TSecret taken(std::move(*p.holder));
         },
         kShort},
        {"moved into",
         [](Placed& p) {
             *p.holder = kShort;
             *p.holder = TSecret(kLong);
         },
         kShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Placed placed;
        c.step(placed);
        EXPECT_FALSE(placed.HoldsText(c.gone));
        if (!placed.holder) {
            EXPECT_TRUE(placed.AllZero());
        }
    }
}

TEST(Secret, WipeStringZeroesTheWholeBlockOfAText) {
    // A text in the test's own buffer: its block, inline or not, is read through the allocator's
    // memory only while the text still owns it.
    for (const std::string& value : {kShort, kLong}) {
        std::string text = value;
        text.reserve(200);
        const char* block = text.data();
        const size_t capacity = text.capacity();
        WipeString(text);
        EXPECT_TRUE(text.empty());
        ASSERT_EQ(text.data(), block);  // still the text's own block
        EXPECT_TRUE(std::all_of(block, block + capacity, [](char c) { return c == 0; })) << value;
    }
}

}  // namespace
