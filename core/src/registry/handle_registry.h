// Handles handed across the C boundary: an index and a generation packed into the pointer value, so a
// stale, closed or made-up handle finds nothing instead of freed memory. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace koravent::core::registry {

template <typename T> class HandleRegistry {
public:
    void* add(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        std::size_t index = 0;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            index = slots_.size();
            slots_.emplace_back();
        }
        Slot& slot = slots_[index];
        slot.generation = ++lastGeneration_ & kGenerationMask;
        if (slot.generation == 0) {
            slot.generation = ++lastGeneration_ & kGenerationMask;
        }
        slot.object = std::move(object);
        return encode(index, slot.generation);
    }

    std::shared_ptr<T> find(const void* handle) const {
        std::lock_guard lock(mutex_);
        const Slot* slot = lookup(handle);
        return slot == nullptr ? nullptr : slot->object;
    }

    // The caller gets the last reference it may still act on; later finds see nothing.
    std::shared_ptr<T> remove(const void* handle) {
        std::lock_guard lock(mutex_);
        Slot* slot = const_cast<Slot*>(lookup(handle));
        if (slot == nullptr) {
            return nullptr;
        }
        std::shared_ptr<T> object = std::move(slot->object);
        slot->object.reset();
        slot->generation = 0;
        free_.push_back(static_cast<std::size_t>(slot - slots_.data()));
        return object;
    }

private:
    static constexpr std::uint64_t kIndexBits = 20;
    static constexpr std::uint64_t kGenerationMask = (std::uint64_t{1} << 31) - 1;
    // A fixed tag in the high bits makes small integers and typical pointers miss.
    static constexpr std::uint64_t kTag = std::uint64_t{0x0b52} << 51;

    struct Slot {
        std::uint64_t generation = 0;
        std::shared_ptr<T> object;
    };

    static void* encode(std::size_t index, std::uint64_t generation) {
        const std::uint64_t value = kTag | (generation << kIndexBits) | (index + 1);
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
    }

    const Slot* lookup(const void* handle) const {
        const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
        if ((value & (std::uint64_t{0x1fff} << 51)) != kTag) {
            return nullptr;
        }
        const std::uint64_t index = (value & ((std::uint64_t{1} << kIndexBits) - 1));
        const std::uint64_t generation = (value >> kIndexBits) & kGenerationMask;
        if (index == 0 || index > slots_.size()) {
            return nullptr;
        }
        const Slot& slot = slots_[index - 1];
        return slot.generation != 0 && slot.generation == generation && slot.object ? &slot : nullptr;
    }

    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<std::size_t> free_;
    std::uint64_t lastGeneration_ = 0;
};

} // namespace koravent::core::registry
