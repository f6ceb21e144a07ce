// The standard message and method codecs: round trips, known bytes, and rejection of bad input.
#include "guarded_buffer.h"
#include "koravent_embedding/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace koravent::embedding;

namespace {

using Bytes = std::vector<uint8_t>;

// Tests the standard message codec and the method codec built on it. Round trips run through
// decodeGuarded, which puts the encoded bytes directly before an inaccessible page, so any read
// past the end faults instead of passing silently. Fixed byte sequences pin down the wire format:
// the type byte, little-endian numbers, the one-, three- or five-byte size forms and the alignment
// padding before typed lists. Every strict prefix of a valid message must be rejected, as must
// each malformed sample, with nesting bounded at kMaxDepth.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Copies the bytes into a GuardedBuffer, so a decoder that reads even one byte past the end
// crashes the test.
std::optional<EncodableValue> decodeGuarded(const Bytes& bytes) {
    GuardedBuffer buffer(bytes);
    return StandardMessageCodec::decode(buffer.bytes());
}

// Besides equality, the variant index is compared, so the top-level alternative must come back
// unchanged, not just compare equal.
void expectRoundTrip(const EncodableValue& value) {
    const Bytes encoded = StandardMessageCodec::encode(value);
    const auto decoded = decodeGuarded(encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == value);
    EXPECT_EQ(decoded->variant().index(), value.variant().index());
}

// Mixes non-string map keys, deeply nested lists, typed lists that need alignment padding, and
// empty containers, so one value exercises most decoding paths.
EncodableValue nestedSample() {
    EncodableMap inner{
        {EncodableValue("w"), EncodableValue(int64_t{1920})},
        {EncodableValue(int32_t{7}), EncodableValue(EncodableList{EncodableValue(), EncodableValue(2.5)})},
        {EncodableValue(true), EncodableValue(std::vector<uint8_t>{1, 2, 3})}};
    return EncodableValue(EncodableList{
        EncodableValue(inner),
        EncodableValue(EncodableList{EncodableValue(EncodableList{EncodableValue("derin")})}),
        EncodableValue(std::vector<int32_t>{-1, 0, 1}),
        EncodableValue(std::vector<double>{0.5, -1e300}),
        EncodableValue(EncodableMap{}),
        EncodableValue(EncodableList{}),
    });
}

} // namespace

TEST(StandardMessageCodec, RoundTripsEveryScalar) {
    expectRoundTrip(EncodableValue());
    expectRoundTrip(EncodableValue(true));
    expectRoundTrip(EncodableValue(false));
    // The extremes of int32 check that the sign survives the four little-endian bytes.
    for (int32_t n : {0, 1, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        expectRoundTrip(EncodableValue(n));
    }
    for (int64_t n : {int64_t{0}, int64_t{-5}, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max()}) {
        expectRoundTrip(EncodableValue(n));
    }
    // Negative zero, a tiny negative value and infinity must come back exactly; NaN has its own
    // test below.
    for (double d : {0.0, -0.0, 1.5, -1e-300, std::numeric_limits<double>::infinity()}) {
        expectRoundTrip(EncodableValue(d));
    }
    expectRoundTrip(EncodableValue(""));
    expectRoundTrip(EncodableValue("handleAddress gerekli"));
    expectRoundTrip(EncodableValue("koravent_transport_push_frame sembolü çözülemedi"));
    // 253 is the largest length with a one-byte size, and 254 is the first that needs 0xFE plus a
    // uint16.
    expectRoundTrip(EncodableValue(std::string(253, 'a')));
    expectRoundTrip(EncodableValue(std::string(254, 'b')));
    // 65535 is the largest uint16 size, and 65536 is the first that needs 0xFF plus a uint32.
    expectRoundTrip(EncodableValue(std::string(65535, 'c')));
    expectRoundTrip(EncodableValue(std::string(65536, 'd')));
}

TEST(StandardMessageCodec, NanSurvivesAsNan) {
    // Checked with std::isnan and not with expectRoundTrip, because a NaN double never compares
    // equal to itself.
    const auto decoded = decodeGuarded(StandardMessageCodec::encode(EncodableValue(std::nan(""))));
    ASSERT_TRUE(decoded && decoded->is<double>());
    EXPECT_TRUE(std::isnan(*decoded->getIf<double>()));
}

TEST(StandardMessageCodec, RoundTripsEveryList) {
    expectRoundTrip(EncodableValue(std::vector<uint8_t>{}));
    // 300 elements push the byte list into the three-byte size form.
    expectRoundTrip(EncodableValue(std::vector<uint8_t>(300, 0xAB)));
    expectRoundTrip(EncodableValue(std::vector<int32_t>{std::numeric_limits<int32_t>::min(), 5}));
    expectRoundTrip(EncodableValue(std::vector<int64_t>{std::numeric_limits<int64_t>::max(), -9}));
    expectRoundTrip(EncodableValue(std::vector<double>{3.25, -0.0}));
    expectRoundTrip(EncodableValue(std::vector<float>{1.5f, -2.0f, 0.0f}));
    // 1000 elements make a generic list whose size also needs the three-byte form.
    expectRoundTrip(EncodableValue(EncodableList(1000, EncodableValue(int32_t{3}))));
}

TEST(StandardMessageCodec, RoundTripsNestedValues) {
    expectRoundTrip(nestedSample());
    // Alignment depends on the position in the message: the same lists behind a differently sized prefix.
    for (size_t prefix = 0; prefix < 9; ++prefix) {
        expectRoundTrip(
            EncodableValue(EncodableList{EncodableValue(std::string(prefix, 'x')), nestedSample(),
                                         EncodableValue(std::vector<float>{1.0f}), EncodableValue(0.25)}));
    }
    // The keys are null, a list, and the number 1 as both int64 and int32, so decoding has to
    // rebuild keys that are not strings.
    EncodableMap keys{{EncodableValue(), EncodableValue(1)},
                      {EncodableValue(EncodableList{EncodableValue(1)}), EncodableValue("list key")},
                      {EncodableValue(int64_t{1}), EncodableValue("int64 key")},
                      {EncodableValue(int32_t{1}), EncodableValue("int32 key")}};
    expectRoundTrip(EncodableValue(keys));
}

TEST(StandardMessageCodec, KnownEncodings) {
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue()), Bytes({0x00}));
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(true)), Bytes({0x01}));
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(false)), Bytes({0x02}));
    // -2 in two's complement is 0xFFFFFFFE, written least significant byte first.
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(int32_t{-2})),
              Bytes({0x03, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(int64_t{0x0102030405060708})),
              Bytes({0x04, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    // After the type byte, seven zero bytes pad to offset 8, then 1.0 is written as eight
    // little-endian bytes: six zeros, 0xF0, 0x3F.
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(1.0)),
              Bytes({0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue("hi")), Bytes({0x07, 0x02, 'h', 'i'}));
    // The size counts UTF-8 bytes, not characters: one character, two bytes.
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue("ç")), Bytes({0x07, 0x02, 0xC3, 0xA7}));
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(std::vector<uint8_t>{9, 8})),
              Bytes({0x08, 0x02, 9, 8}));
    // After the type byte and the size byte the elements start at offset 4 (int32) or 8 (int64, double).
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(std::vector<int32_t>{1})),
              Bytes({0x09, 0x01, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(std::vector<int64_t>{1})),
              Bytes({0x0A, 0x01, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    // An empty double list is still padded to offset 8, so it takes 8 bytes, not 2.
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(std::vector<double>{})),
              Bytes({0x0B, 0x00, 0, 0, 0, 0, 0, 0}));
    // An empty float list is padded to offset 4.
    EXPECT_EQ(StandardMessageCodec::encode(EncodableValue(std::vector<float>{})), Bytes({0x0E, 0x00, 0, 0}));
    // List elements are full values with their own type bytes, and a scalar int32 inside a list
    // gets no padding: its bytes start right at offset 3.
    EXPECT_EQ(StandardMessageCodec::encode(
                  EncodableValue(EncodableList{EncodableValue(int32_t{1}), EncodableValue("a")})),
              Bytes({0x0C, 0x02, 0x03, 1, 0, 0, 0, 0x07, 0x01, 'a'}));
    // A map writes its pair count, then each key followed by its value.
    EXPECT_EQ(StandardMessageCodec::encode(
                  EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(true)}})),
              Bytes({0x0D, 0x01, 0x07, 0x01, 'k', 0x01}));
    // Sizes: one byte below 254, then 254 + uint16, then 255 + uint32.
    const Bytes size254 = StandardMessageCodec::encode(EncodableValue(std::vector<uint8_t>(254)));
    // 254 is written as 0xFE followed by uint16 254, which is FE 00.
    EXPECT_EQ(Bytes(size254.begin(), size254.begin() + 4), Bytes({0x08, 0xFE, 0xFE, 0x00}));
    const Bytes size65536 = StandardMessageCodec::encode(EncodableValue(std::vector<uint8_t>(65536)));
    // 65536 is written as 0xFF followed by uint32 0x00010000, little-endian.
    EXPECT_EQ(Bytes(size65536.begin(), size65536.begin() + 6), Bytes({0x08, 0xFF, 0x00, 0x00, 0x01, 0x00}));
}

TEST(StandardMethodCodec, KnownMessages) {
    // A method call is the method name encoded as a string value (15 is the length of
    // stopHostCapture), followed by the arguments value.
    EXPECT_EQ(StandardMethodCodec::encodeMethodCall({"stopHostCapture", EncodableValue()}),
              concat({{0x07, 15}, text("stopHostCapture"), {0x00}}));
    EXPECT_EQ(StandardMethodCodec::encodeMethodCall(
                  {"startHostCapture",
                   EncodableMap{{EncodableValue("handleAddress"), EncodableValue(int64_t{1})}}}),
              concat({{0x07, 16},
                      text("startHostCapture"),
                      {0x0D, 0x01, 0x07, 13},
                      text("handleAddress"),
                      {0x04, 1, 0, 0, 0, 0, 0, 0, 0}}));
    // A success envelope is the byte 0x00 followed by the result value.
    EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(true)), Bytes({0x00, 0x01}));
    EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(EncodableValue()), Bytes({0x00, 0x00}));
    // An error envelope is 0x01, then the code string, the message string and the details value,
    // which is null by default.
    EXPECT_EQ(StandardMethodCodec::encodeErrorEnvelope("bad_args", "path gerekli"),
              concat({{0x01, 0x07, 8}, text("bad_args"), {0x07, 12}, text("path gerekli"), {0x00}}));
    // Not implemented is signalled by an empty reply.
    EXPECT_TRUE(StandardMethodCodec::encodeNotImplemented().empty());
}

TEST(StandardMethodCodec, DecodesCallsAndReplies) {
    const EncodableValue arguments = nestedSample();
    const auto call =
        StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall({"m", arguments}));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, "m");
    EXPECT_TRUE(call->arguments == arguments);

    const auto success =
        StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeSuccessEnvelope(arguments));
    ASSERT_TRUE(success && std::holds_alternative<MethodSuccess>(*success));
    EXPECT_TRUE(std::get<MethodSuccess>(*success).result == arguments);

    const auto error = StandardMethodCodec::decodeEnvelope(
        StandardMethodCodec::encodeErrorEnvelope("ffi", "transport handle null", EncodableValue(int32_t{4})));
    ASSERT_TRUE(error && std::holds_alternative<MethodError>(*error));
    EXPECT_EQ(std::get<MethodError>(*error).code, "ffi");
    EXPECT_EQ(std::get<MethodError>(*error).message, "transport handle null");
    EXPECT_TRUE(std::get<MethodError>(*error).details == EncodableValue(int32_t{4}));

    // A null message and a trailing stack trace are accepted.
    const auto withTrace =
        StandardMethodCodec::decodeEnvelope(concat({{0x01, 0x07, 1, 'c', 0x00, 0x00, 0x07, 1, 's'}}));
    ASSERT_TRUE(withTrace && std::holds_alternative<MethodError>(*withTrace));
    // A null message decodes to an empty string.
    EXPECT_EQ(std::get<MethodError>(*withTrace).message, "");

    // An empty reply decodes to MethodNotImplemented, the reverse of encodeNotImplemented.
    const auto notImplemented = StandardMethodCodec::decodeEnvelope({});
    ASSERT_TRUE(notImplemented && std::holds_alternative<MethodNotImplemented>(*notImplemented));
}

TEST(StandardMessageCodec, RejectsEveryTruncation) {
    // The sample mixes nesting, a 300-byte string with a three-byte size, and padded float and
    // int64 lists, so cuts fall inside sizes, padding and elements.
    const Bytes complete = StandardMessageCodec::encode(EncodableValue(
        EncodableList{nestedSample(), EncodableValue(std::string(300, 'z')),
                      EncodableValue(std::vector<float>{1, 2}), EncodableValue(std::vector<int64_t>{1, 2})}));
    // Every strict prefix, including length 0, must fail; only the full message decodes.
    for (size_t length = 0; length < complete.size(); ++length) {
        EXPECT_FALSE(decodeGuarded(Bytes(complete.begin(), complete.begin() + static_cast<long>(length))))
            << "length " << length;
    }
    EXPECT_TRUE(decodeGuarded(complete));
}

TEST(StandardMessageCodec, RejectsMalformedInput) {
    // Each sample fails for the one reason noted beside it; the sizes use the same one-, three-
    // and five-byte forms tested above.
    const std::vector<Bytes> malformed = {
        {0x05, 0x01, '1'},                          // obsolete large integer
        {0x0F},                                     // unknown type
        {0xFF},                                     // unknown type
        {0x07, 0x02, 0xC0, 0x80},                   // overlong UTF-8
        {0x07, 0x03, 0xED, 0xA0, 0x80},             // UTF-16 surrogate in UTF-8
        {0x07, 0x01, 0x80},                         // lone continuation byte
        {0x07, 0x04, 0xF4, 0x90, 0x80, 0x80},       // above U+10FFFF
        {0x07, 0x05, 'a'},                          // string longer than the message
        {0x0C, 0xC8, 0x00, 0x00},                   // list of 200 in 2 bytes
        {0x0D, 0x02, 0x00, 0x00, 0x00},             // map of 2 with three bytes
        {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},       // byte list of 4 GiB
        {0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0, 0}, // int32 list whose size overflows a multiplication
        {0x0A, 0xFE, 0xFF, 0xFF},                   // int64 list without its alignment padding
        {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},    // truncated double
        {0x00, 0x00},                               // trailing byte
        {0x08, 0xFE, 0x01},                         // truncated two-byte size
    };
    for (const Bytes& bytes : malformed) {
        // The first byte is printed as an int so it shows as a number, not as a raw character.
        EXPECT_FALSE(decodeGuarded(bytes)) << "first byte " << int(bytes[0]);
    }
}

TEST(StandardMessageCodec, BoundsNesting) {
    Bytes deep;
    // kMaxDepth nested one-element lists around a null must still decode, so the limit counts
    // levels inclusively.
    for (int i = 0; i < StandardMessageCodec::kMaxDepth; ++i) {
        deep.insert(deep.end(), {0x0C, 0x01});
    }
    deep.push_back(0x00);
    EXPECT_TRUE(decodeGuarded(deep));
    // The alternating 0x0C and 0x01 bytes make 50000 nested one-element lists around a null, far
    // past the limit, and that input must be refused.
    Bytes tooDeep(100000, 0x0C);
    for (size_t i = 1; i < tooDeep.size(); i += 2) {
        tooDeep[i] = 0x01;
    }
    tooDeep.push_back(0x00);
    EXPECT_FALSE(decodeGuarded(tooDeep));
}

TEST(StandardMethodCodec, RejectsMalformedMessages) {
    EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(Bytes({0x03, 1, 0, 0, 0, 0x00}))); // name not a string
    EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(Bytes({0x07, 1, 'm'})));           // no arguments
    EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(Bytes({0x07, 1, 'm', 0x00, 0x00}))); // trailing
    EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(Bytes({0x02, 0x00}))); // no such envelope
    EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(Bytes({0x00})));       // success without value
    EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(Bytes({0x01, 0x00, 0x00, 0x00}))); // code not a string
    EXPECT_FALSE(
        StandardMethodCodec::decodeEnvelope(Bytes({0x01, 0x07, 1, 'c', 0x01, 0x00}))); // message a bool
    EXPECT_FALSE(
        StandardMethodCodec::decodeEnvelope(Bytes({0x01, 0x07, 1, 'c', 0x00, 0x00, 0x01}))); // trace a bool
    const Bytes call = StandardMethodCodec::encodeMethodCall(
        {"printFile", EncodableMap{{EncodableValue("path"), EncodableValue("/tmp/a")}}});
    // Every prefix of a valid call fails, including the empty one.
    for (size_t length = 0; length < call.size(); ++length) {
        GuardedBuffer buffer(Bytes(call.begin(), call.begin() + static_cast<long>(length)));
        EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(buffer.bytes()));
    }
    const Bytes error = StandardMethodCodec::encodeErrorEnvelope("bad_args", "handleAddress gerekli");
    // The length starts at 1 because an empty reply is the valid not-implemented envelope.
    for (size_t length = 1; length < error.size(); ++length) {
        GuardedBuffer buffer(Bytes(error.begin(), error.begin() + static_cast<long>(length)));
        EXPECT_FALSE(StandardMethodCodec::decodeEnvelope(buffer.bytes()));
    }
}
