// TSecret: the holder of an access code, a verify code, or their encoded form. Its bytes are
// wiped where they lay whenever the holder lets them go: when it is destroyed, cleared, given
// another value or moved from, and when it grows (the old block is wiped before it is freed).
// It cannot be copied, so every copy of a code is one that someone made on purpose; moving
// hands the bytes over and leaves the source empty. A short value lives inside the holder.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orvel {

// Overwrites size bytes at data with zeros in a way the compiler may not leave out.
void WipeBytes(void* data, size_t size) noexcept;
// Wipes a text's whole block (its capacity, not only its size) and empties it.
void WipeString(std::string& text) noexcept;

class TSecret {
public:
    TSecret() noexcept = default;
    explicit TSecret(std::string_view text) { Assign(text); }
    TSecret(TSecret&& other) noexcept { Take(other); }
    TSecret& operator=(TSecret&& other) noexcept;
    TSecret(const TSecret&) = delete;
    TSecret& operator=(const TSecret&) = delete;
    TSecret& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }
    ~TSecret();

    void Assign(std::string_view text);
    void Append(std::string_view text);
    void Append(char c) { Append(std::string_view(&c, 1)); }
    // Wipes the bytes; the holder is empty afterwards (a block it had is kept for reuse).
    void Clear() noexcept;
    void Reserve(size_t capacity);

    std::string_view View() const noexcept { return {Data(), FSize}; }
    const char* Data() const noexcept { return FHeap ? FHeap : FInline; }
    char* Data() noexcept { return FHeap ? FHeap : FInline; }
    size_t Size() const noexcept { return FSize; }
    bool Empty() const noexcept { return FSize == 0; }
    size_t Capacity() const noexcept { return FHeap ? FCapacity : kInline; }

    static constexpr size_t kInline = 48;

private:
    void Take(TSecret& other) noexcept;
    void Release() noexcept;

    char* FHeap = nullptr;  // the block of a value longer than kInline
    size_t FCapacity = 0;   // of FHeap
    size_t FSize = 0;
    char FInline[kInline] = {};
};

}  // namespace orvel
