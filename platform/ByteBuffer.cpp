/*
 * Holds bytes in one malloc block, with a size for what is written and a capacity for what is
 * allotted. Append gets room from Spare, copies behind the held bytes and then raises the size. A
 * caller that writes directly does the same in three steps: Spare, write, Commit. A pointer taken
 * earlier is stale after growth, because realloc may move the block.
 */
#include "ByteBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace orvel {

TByteBuffer::~TByteBuffer() { std::free(FData); }

TByteBuffer::TByteBuffer(TByteBuffer&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)), FSize(std::exchange(other.FSize, 0)),
      FCapacity(std::exchange(other.FCapacity, 0)) {}

TByteBuffer& TByteBuffer::operator=(TByteBuffer&& other) noexcept {
    if (this != &other) {
        std::free(FData);
        FData = std::exchange(other.FData, nullptr);
        FSize = std::exchange(other.FSize, 0);
        FCapacity = std::exchange(other.FCapacity, 0);
    }
    return *this;
}

char* TByteBuffer::Spare(size_t more, size_t most) {
    if (FCapacity - FSize < more) {
        if (more > static_cast<size_t>(-1) / 2 - FSize) throw std::bad_alloc();
        // Half as much again as held: the pages not yet written cost nothing, and large blocks
        // are moved by the system without a copy.
        size_t capacity = FCapacity + FCapacity / 2;
        if (capacity < 256) capacity = 256;
        if (capacity > most) capacity = most;
        // A real need beats the cap: an empty buffer asked for 300 with most at 100 goes 0, 256,
        // 100, 300.
        if (capacity < FSize + more) capacity = FSize + more;
        void* grown = std::realloc(FData, capacity);
        // The old block and the members are still untouched here, so the buffer keeps its content.
        if (!grown) throw std::bad_alloc();
        FData = static_cast<char*>(grown);
        FCapacity = capacity;
    }
    return FData + FSize;
}

void TByteBuffer::Append(const char* data, size_t size) {
    if (size == 0) return;
    std::memcpy(Spare(size), data, size);
    FSize += size;
}

void TByteBuffer::Clear(bool release) {
    FSize = 0;
    if (release) {
        std::free(FData);
        FData = nullptr;
        FCapacity = 0;
    }
}

}  // namespace orvel
