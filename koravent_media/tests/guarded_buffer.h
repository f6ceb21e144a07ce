// Places bytes right before an inaccessible page, so reading one byte past their end faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

// Copies a byte span into a fresh anonymous mapping, aligned so the last byte sits directly before
// a page marked PROT_NONE. The decoders under test get bytes() as input, so any read past the end
// faults at once instead of reading neighbouring memory. The mapping belongs to the object and is
// unmapped in the destructor, and copying is deleted so the mapping is never unmapped twice.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::span<const uint8_t> bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages: with 4096-byte pages, 5000 bytes need 8192.
        dataPages_ = (bytes.size() + page - 1) / page * page;
        if (dataPages_ == 0) {
            // Empty input still gets one data page, so the guard page always follows a mapped
            // page.
            dataPages_ = page;
        }
        mappedSize_ = dataPages_ + page;
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        mprotect(base_ + dataPages_, page, PROT_NONE);
        // The data is placed flush against the guard page; for empty input, data_ points at the
        // guard page itself and the span has size 0.
        data_ = base_ + dataPages_ - bytes.size();
        if (!bytes.empty()) {
            std::memcpy(data_, bytes.data(), bytes.size());
        }
        size_ = bytes.size();
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer() { munmap(base_, mappedSize_); }

    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t dataPages_ = 0;
    size_t mappedSize_ = 0;
};
