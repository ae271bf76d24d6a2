/*
 * Covers the message a second launch sends to the running copy, from encoding through piecewise
 * collection to the decoded folder and arguments. A message is a data id and a payload length,
 * four little-endian bytes each, then the payload: fields joined by "|" and closed by a zero byte.
 * The Decoder gathers the bytes, and decode_payload then splits them and repairs invalid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/handover_message.h"

namespace vessa::handover {
namespace {

using namespace std::string_literals;

TEST(HandoverMessage, EncodesHeaderPayloadAndZeroByte) {
    const std::string message = encode(kLaunchDataId, "/home/u", {"/usr/bin/parlando", "--x"});
    // The s suffix keeps the written zero byte, which the length includes: 7 + 1 + 17 + 1 + 3 + 1
    // = 30.
    const std::string payload = "/home/u|/usr/bin/parlando|--x\0"s;
    EXPECT_EQ(message, "\x06\x06\x00\x00"s + std::string(1, char(payload.size())) + "\0\0\0"s + payload);
    EXPECT_EQ(encode_answer(), "\x01\0\0\0"s);
    EXPECT_EQ(decode_answer(encode_answer()), 1u);
    // An answer cut to three bytes decodes as 0, which differs from the default answer of 1.
    EXPECT_EQ(decode_answer("\x01\0\0"s), 0u);
}

TEST(HandoverMessage, DecodesPayloads) {
    struct Case {
        std::string payload;
        Launch launch;
    };
    const std::vector<Case> cases = {
        {"/w|/bin/p|a\0"s, {"/w", {"/bin/p", "a"}}},
        // A "|" inside an argument is not escaped: it splits like any other.
        {"/w|p|a|b\0"s, {"/w", {"p", "a", "b"}}},
        {"|p||\0"s, {"", {"p", "", ""}}},
        {""s, {"", {}}},
        {"\0/w|p"s, {"", {}}},
        // Only what comes before the first zero byte counts; a missing zero byte is no error.
        {"/w|p\0junk|more"s, {"/w", {"p"}}},
        {"/w|p"s, {"/w", {"p"}}},
        // Invalid UTF-8 is replaced, one U+FFFD per maximal invalid subpart.
        {"\xff|\xe2\x82|\xc3\xa9\xed\xa0\x80\0"s,
         {"\xef\xbf\xbd", {"\xef\xbf\xbd", "\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_payload(c.payload), c.launch) << c.payload;
    // What the second launch encodes, the running copy reads back.
    const std::string message = encode(kLaunchDataId, "/tmp/ü", {"p", "ä ö"});
    EXPECT_EQ(decode_payload(std::string_view(message).substr(kHeaderSize)), (Launch{"/tmp/ü", {"p", "ä ö"}}));
}

TEST(HandoverMessage, Utf8Validity) {
    EXPECT_TRUE(is_valid_utf8("plain /ü/€/\xf0\x9f\x98\x80"));
    // In order: a lone continuation byte, overlong forms of two and three bytes, a surrogate, a
    // code point above U+10FFFF, and a sequence cut short.
    for (std::string bad :
         {"\x80"s, "\xc0\xaf"s, "\xe0\x80\xaf"s, "\xed\xa0\x80"s, "\xf4\x90\x80\x80"s, "\xf0\x9f\x98"s})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    EXPECT_EQ(to_valid_utf8("a\xf0\x9f\x98z"), "a\xef\xbf\xbdz");
}

TEST(HandoverDecoder, CollectsAMessageFromPiecesOfAnySize) {
    const std::string message = encode(kLaunchDataId, "/w", {"p"}) + "trailing";
    // Step 1 splits both header fields, and step 8 delivers the header alone first. The small
    // steps also keep feeding after completion, so "trailing" must change neither state nor
    // payload.
    for (std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(8), message.size()}) {
        Decoder decoder;
        Decoder::State state = Decoder::State::NeedMore;
        for (std::size_t i = 0; i < message.size(); i += step)
            state = decoder.feed(std::string_view(message).substr(i, step));
        ASSERT_EQ(state, Decoder::State::Complete) << step;
        EXPECT_EQ(decoder.data_id(), kLaunchDataId);
        EXPECT_EQ(decoder.payload(), "/w|p\0"s);
    }
}

TEST(HandoverDecoder, RefusesLengthsBeyondTheBoundAndWaitsForShortOnes) {
    Decoder too_long;
    EXPECT_EQ(too_long.feed("\x06\x06\0\0\xff\xff\xff\xff"s), Decoder::State::Invalid);
    // Invalid is final: later bytes do not restart the decoder.
    EXPECT_EQ(too_long.feed("more"), Decoder::State::Invalid);

    Decoder at_bound;
    // Joins the id bytes of an encoded message to a length of exactly kMaxPayload; encode_answer
    // fits because it writes the same four-byte little-endian form.
    std::string header = encode(7, "", {}).substr(0, 4) + encode_answer(kMaxPayload);
    EXPECT_EQ(at_bound.feed(header), Decoder::State::NeedMore);
    EXPECT_EQ(at_bound.feed(std::string(kMaxPayload, 'x')), Decoder::State::Complete);
    EXPECT_EQ(at_bound.data_id(), 7u);

    Decoder empty;
    // A zero length does not complete the message with the header; one more byte is needed, and it
    // does not enter the payload.
    EXPECT_EQ(empty.feed("\x06\x06\0\0\0\0\0"s), Decoder::State::NeedMore);
    EXPECT_EQ(empty.feed("\0"s), Decoder::State::Complete);
    EXPECT_EQ(empty.payload(), "");
}

}  // namespace
}  // namespace vessa::handover
