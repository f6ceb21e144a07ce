// Standard message codec: one type byte per value, sizes as 1, 3 or 5 bytes, numbers little-endian,
// 8-byte numbers and number lists aligned to their element size relative to the message start.
#include "koravent_embedding/standard_codec.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace koravent::embedding {

// Values are memcpy'd to and from the buffer in native byte order, so a big-endian build is
// stopped here.
static_assert(std::endian::native == std::endian::little, "the wire is little-endian; so is the host");

namespace {

// These byte values are the wire's type tags and must match the peer's decoder; the writer and
// readValue both switch on them.
enum Type : uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kLargeInt = 5, // obsolete hexadecimal form; not accepted
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
};

// Size prefix: bytes 0 to 253 are the size itself, 254 announces a uint16 and 255 a uint32.
// Example: 300 is written as FE 2C 01.
constexpr size_t kSizeTwoBytes = 254;
constexpr size_t kSizeFourBytes = 255;

// Appends the raw bytes of value with no padding; alignment is the caller's job.
template <typename T> void writeRaw(std::vector<uint8_t>& out, T value) {
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

// Picks the shortest form. Example: 253 gives one byte FD, 254 gives FE FE 00, and 70000 gives FF
// followed by four bytes.
void writeSize(std::vector<uint8_t>& out, size_t size) {
    if (size < kSizeTwoBytes) {
        out.push_back(static_cast<uint8_t>(size));
    } else if (size <= std::numeric_limits<uint16_t>::max()) {
        out.push_back(kSizeTwoBytes);
        writeRaw(out, static_cast<uint16_t>(size));
    } else if (size <= std::numeric_limits<uint32_t>::max()) {
        out.push_back(kSizeFourBytes);
        writeRaw(out, static_cast<uint32_t>(size));
    } else {
        // The throw leaves writeValue and encode as std::length_error; nothing partial is
        // returned.
        throw std::length_error("standard codec: collection larger than 2^32-1 elements");
    }
}

// Zero padding up to a multiple of alignment, measured from the start of out, which is the start
// of the whole message. Example: a float64 tag at offset 0 leaves the length at 1, so 7 zeros
// follow and the double starts at 8.
void writeAlignment(std::vector<uint8_t>& out, size_t alignment) {
    while (out.size() % alignment != 0) {
        out.push_back(0);
    }
}

// Layout is tag, size, padding, then raw elements. The padding comes after the size, and
// readTypedList skips it in the same place.
template <typename T> void writeTypedList(std::vector<uint8_t>& out, Type type, const std::vector<T>& list) {
    out.push_back(type);
    writeSize(out, list.size());
    writeAlignment(out, sizeof(T));
    const size_t at = out.size();
    out.resize(at + list.size() * sizeof(T));
    if (!list.empty()) {
        // Guarded because an empty vector's data() may be null, and memcpy is not allowed a null
        // pointer even for zero bytes.
        std::memcpy(out.data() + at, list.data(), list.size() * sizeof(T));
    }
}

// Bounds-checked reading over the whole message.
class Reader {
public:
    // position_ refers to the caller's cursor, so every read advances it directly. A failed read
    // may leave it partly advanced.
    Reader(std::span<const uint8_t> bytes, size_t& position) : bytes_(bytes), position_(position) {}

    // Relies on position_ never passing the end: every advance is checked against remaining()
    // first, and StandardMessageCodec::readValue checks the start.
    size_t remaining() const { return bytes_.size() - position_; }

    bool readByte(uint8_t& value) {
        if (remaining() < 1) {
            return false;
        }
        value = bytes_[position_++];
        return true;
    }

    template <typename T> bool readRaw(T& value) {
        if (remaining() < sizeof(T)) {
            return false;
        }
        std::memcpy(&value, bytes_.data() + position_, sizeof(T));
        position_ += sizeof(T);
        return true;
    }

    // Mirrors writeSize, but also accepts longer forms than needed, e.g. FE 05 00 reads as 5. A
    // first byte that is neither below 254 nor 254 can only be 255.
    bool readSize(size_t& size) {
        uint8_t first = 0;
        if (!readByte(first)) {
            return false;
        }
        if (first < kSizeTwoBytes) {
            size = first;
            return true;
        }
        if (first == kSizeTwoBytes) {
            uint16_t value = 0;
            if (!readRaw(value)) {
                return false;
            }
            size = value;
            return true;
        }
        uint32_t value = 0;
        if (!readRaw(value)) {
            return false;
        }
        size = value;
        return true;
    }

    // Alignment is measured from the first byte of bytes, as in writeAlignment. Example: at
    // position 3 with alignment 8, 5 padding bytes are skipped unread.
    bool skipAlignment(size_t alignment) {
        const size_t misalignment = position_ % alignment;
        if (misalignment == 0) {
            return true;
        }
        const size_t padding = alignment - misalignment;
        if (remaining() < padding) {
            return false;
        }
        position_ += padding;
        return true;
    }

    // Returns a pointer into the input without copying; it is valid only while the input's storage
    // lives.
    bool readBytes(size_t count, const uint8_t*& data) {
        if (remaining() < count) {
            return false;
        }
        data = bytes_.data() + position_;
        position_ += count;
        return true;
    }

    // The count is checked by dividing, so count * sizeof(T) cannot overflow. Example: 10 bytes
    // left with int64 allows at most 1 element. memcpy copies whatever the buffer's own address
    // alignment.
    template <typename T> bool readTypedList(EncodableValue& value) {
        size_t count = 0;
        if (!readSize(count) || !skipAlignment(sizeof(T)) || count > remaining() / sizeof(T)) {
            return false;
        }
        std::vector<T> list(count);
        if (count > 0) {
            std::memcpy(list.data(), bytes_.data() + position_, count * sizeof(T));
        }
        position_ += count * sizeof(T);
        value = std::move(list);
        return true;
    }

    bool readValue(EncodableValue& value, int depth);

private:
    bool readString(EncodableValue& value);
    bool readList(EncodableValue& value, int depth);
    bool readMap(EncodableValue& value, int depth);

    std::span<const uint8_t> bytes_;
    size_t& position_;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const uint8_t* data, size_t size) {
    // Each lead byte sets the sequence length and its payload bits, and each continuation adds 6
    // bits. Examples: C0 80 gives 0, below the 0x80 minimum, so it is overlong. ED A0 80 gives
    // 0xD800, a surrogate. F4 90 80 80 gives 0x110000. A stray continuation byte or a lead of F8
    // or above fails in the final else.
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t codePoint = 0;
        uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, codePoint = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, codePoint = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, codePoint = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string fails rather than reading past size.
        if (size - i < length) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const uint8_t next = data[i + k];
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

bool Reader::readString(EncodableValue& value) {
    size_t length = 0;
    const uint8_t* data = nullptr;
    // The bytes are taken only after their full length is known to be present and valid UTF-8.
    if (!readSize(length) || !readBytes(length, data) || !isValidUtf8(data, length)) {
        return false;
    }
    value = std::string(reinterpret_cast<const char*>(data), length);
    return true;
}

bool Reader::readList(EncodableValue& value, int depth) {
    size_t count = 0;
    // Every element takes at least one byte: a larger count cannot be genuine.
    if (!readSize(count) || count > remaining()) {
        return false;
    }
    EncodableList list;
    // Reserving is safe after the count check, which allows at most one element per input byte
    // left.
    list.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        EncodableValue element;
        // Elements are read one level deeper, so nested lists count toward kMaxDepth.
        if (!readValue(element, depth + 1)) {
            return false;
        }
        list.push_back(std::move(element));
    }
    value = std::move(list);
    return true;
}

bool Reader::readMap(EncodableValue& value, int depth) {
    size_t count = 0;
    // Each entry needs a key and a value of at least one byte each, so the count is capped at half
    // the remaining bytes.
    if (!readSize(count) || count > remaining() / 2) {
        return false;
    }
    EncodableMap map;
    for (size_t i = 0; i < count; ++i) {
        EncodableValue key;
        EncodableValue element;
        if (!readValue(key, depth + 1) || !readValue(element, depth + 1)) {
            return false;
        }
        // With a repeated key the later entry's value replaces the earlier one, and decoding still
        // succeeds.
        map.insert_or_assign(std::move(key), std::move(element));
    }
    value = std::move(map);
    return true;
}

bool Reader::readValue(EncodableValue& value, int depth) {
    // The top value is read at depth 0 and each list or map element one deeper, so a value at
    // depth 129 makes the whole decode fail.
    if (depth > StandardMessageCodec::kMaxDepth) {
        return false;
    }
    uint8_t type = 0;
    if (!readByte(type)) {
        return false;
    }
    switch (type) {
    case kNull:
        value = EncodableValue();
        return true;
    case kTrue:
        value = true;
        return true;
    case kFalse:
        value = false;
        return true;
    // The 4- and 8-byte integers are read without alignment; only float64 and the typed lists are
    // padded.
    case kInt32: {
        int32_t number = 0;
        if (!readRaw(number)) {
            return false;
        }
        value = number;
        return true;
    }
    case kInt64: {
        int64_t number = 0;
        if (!readRaw(number)) {
            return false;
        }
        value = number;
        return true;
    }
    case kFloat64: {
        double number = 0;
        // Skips the same padding writeAlignment(out, 8) added after the tag.
        if (!skipAlignment(8) || !readRaw(number)) {
            return false;
        }
        value = number;
        return true;
    }
    case kString:
        return readString(value);
    case kUint8List:
        return readTypedList<uint8_t>(value);
    case kInt32List:
        return readTypedList<int32_t>(value);
    case kInt64List:
        return readTypedList<int64_t>(value);
    case kFloat64List:
        return readTypedList<double>(value);
    case kFloat32List:
        return readTypedList<float>(value);
    case kList:
        return readList(value, depth);
    case kMap:
        return readMap(value, depth);
    // Unknown tags, and tag 5, which has no case, end decoding with failure.
    default:
        return false;
    }
}

} // namespace

void StandardMessageCodec::writeValue(std::vector<uint8_t>& out, const EncodableValue& value) {
    // Switches on the variant's alternative at compile time. The final static_assert stops the
    // build if EncodableValue gains an alternative not handled here.
    std::visit(
        [&out](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.push_back(kNull);
            } else if constexpr (std::is_same_v<T, bool>) {
                out.push_back(item ? kTrue : kFalse);
            } else if constexpr (std::is_same_v<T, int32_t>) {
                out.push_back(kInt32);
                writeRaw(out, item);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                out.push_back(kInt64);
                writeRaw(out, item);
            } else if constexpr (std::is_same_v<T, double>) {
                out.push_back(kFloat64);
                writeAlignment(out, 8);
                writeRaw(out, item);
            } else if constexpr (std::is_same_v<T, std::string>) {
                out.push_back(kString);
                writeSize(out, item.size());
                // Strings are written as they are; UTF-8 validity is only checked when reading.
                out.insert(out.end(), item.begin(), item.end());
            } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                writeTypedList(out, kUint8List, item);
            } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
                writeTypedList(out, kInt32List, item);
            } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
                writeTypedList(out, kInt64List, item);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                writeTypedList(out, kFloat64List, item);
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                writeTypedList(out, kFloat32List, item);
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                out.push_back(kList);
                writeSize(out, item.size());
                for (const EncodableValue& element : item) {
                    writeValue(out, element);
                }
            } else {
                static_assert(std::is_same_v<T, EncodableMap>);
                out.push_back(kMap);
                writeSize(out, item.size());
                for (const auto& [key, element] : item) {
                    writeValue(out, key);
                    writeValue(out, element);
                }
            }
        },
        value.variant());
}

bool StandardMessageCodec::readValue(std::span<const uint8_t> bytes, size_t& position,
                                     EncodableValue& value) {
    // A start past the end is rejected here, so the Reader never computes a negative remaining().
    if (position > bytes.size()) {
        return false;
    }
    // The Reader works on a copy, so a failed read leaves the caller's position unchanged.
    size_t cursor = position;
    Reader reader(bytes, cursor);
    if (!reader.readValue(value, 0)) {
        return false;
    }
    position = cursor;
    return true;
}

std::vector<uint8_t> StandardMessageCodec::encode(const EncodableValue& value) {
    std::vector<uint8_t> out;
    writeValue(out, value);
    return out;
}

std::optional<EncodableValue> StandardMessageCodec::decode(std::span<const uint8_t> bytes) {
    size_t position = 0;
    EncodableValue value;
    // Trailing bytes fail the decode. Example: an int32 message is 5 bytes, and one extra byte
    // gives nullopt.
    if (!readValue(bytes, position, value) || position != bytes.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace koravent::embedding
