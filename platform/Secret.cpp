#include "Secret.h"

#include <cstring>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orvel {

void WipeBytes(void* data, size_t size) noexcept {
    if (!data || size == 0) return;
#if defined(_WIN32)
    SecureZeroMemory(data, size);
#elif defined(__GLIBC__) || defined(__OpenBSD__) || defined(__FreeBSD__)
    explicit_bzero(data, size);
#else
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size--) *p++ = 0;
#endif
}

void WipeString(std::string& text) noexcept {
    WipeBytes(text.data(), text.capacity());
    text.clear();
}

TSecret& TSecret::operator=(TSecret&& other) noexcept {
    if (this != &other) {
        Release();
        Take(other);
    }
    return *this;
}

TSecret::~TSecret() {
    Release();
    // The holder's own bytes too (the inline value, the size, the block's address): nothing
    // of it stays where it lay.
    WipeBytes(this, sizeof *this);
}

void TSecret::Take(TSecret& other) noexcept {
    FHeap = other.FHeap;
    FCapacity = other.FCapacity;
    FSize = other.FSize;
    if (!FHeap) std::memcpy(FInline, other.FInline, FSize);
    WipeBytes(other.FInline, kInline);
    other.FHeap = nullptr;
    other.FCapacity = 0;
    other.FSize = 0;
}

void TSecret::Release() noexcept {
    Clear();
    if (FHeap) {
        delete[] FHeap;
        FHeap = nullptr;
        FCapacity = 0;
    }
}

void TSecret::Clear() noexcept {
    WipeBytes(Data(), Capacity());
    FSize = 0;
}

void TSecret::Reserve(size_t capacity) {
    if (capacity <= Capacity()) return;
    // Doubling growth, so that a value built by appending moves (and is wiped) a few times only.
    size_t grown = Capacity() * 2;
    if (grown < capacity) grown = capacity;
    char* block = new char[grown];
    std::memcpy(block, Data(), FSize);
    WipeBytes(Data(), Capacity());
    delete[] FHeap;
    FHeap = block;
    FCapacity = grown;
}

void TSecret::Assign(std::string_view text) {
    if (text.data() >= Data() && text.data() < Data() + Capacity()) {
        // A part of this value: moved to the front, the rest wiped.
        const size_t size = text.size();
        std::memmove(Data(), text.data(), size);
        WipeBytes(Data() + size, Capacity() - size);
        FSize = size;
        return;
    }
    Clear();
    Append(text);
}

void TSecret::Append(std::string_view text) {
    if (text.empty()) return;
    if (text.data() >= Data() && text.data() < Data() + Capacity()) {
        // Appending a part of itself: through a holder of its own, as growth may move it.
        TSecret part(text);
        Append(part.View());
        return;
    }
    Reserve(FSize + text.size());
    std::memcpy(Data() + FSize, text.data(), text.size());
    FSize += text.size();
}

}  // namespace orvel
