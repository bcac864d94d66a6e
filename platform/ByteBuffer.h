// A block of bytes that grows in place: realloc keeps what is in it without copying where the
// system can move pages (large blocks), and grows it geometrically otherwise. Zero bytes and
// 8-bit bytes are kept as they are. Moving hands the block over; copying is not offered.
#pragma once
#include <cstddef>
#include <string_view>

namespace orvel {

class TByteBuffer {
public:
    TByteBuffer() = default;
    ~TByteBuffer();
    TByteBuffer(TByteBuffer&& other) noexcept;
    TByteBuffer& operator=(TByteBuffer&& other) noexcept;
    TByteBuffer(const TByteBuffer&) = delete;
    TByteBuffer& operator=(const TByteBuffer&) = delete;

    const char* Data() const { return FData; }
    size_t Size() const { return FSize; }
    size_t Capacity() const { return FCapacity; }
    bool Empty() const { return FSize == 0; }
    std::string_view View() const { return {FData, FSize}; }

    void Append(const char* data, size_t size);
    // Room for at least more bytes after the end; returns where they go. Commit(n) then counts
    // n of them as held. The block grows by half of itself (or to what more needs), but not
    // beyond most bytes unless more needs it.
    char* Spare(size_t more, size_t most = static_cast<size_t>(-1));
    void Commit(size_t n) { FSize += n; }
    // Empties the buffer; with release, its block is given back too.
    void Clear(bool release = false);

private:
    char* FData = nullptr;
    size_t FSize = 0;
    size_t FCapacity = 0;
};

}  // namespace orvel
