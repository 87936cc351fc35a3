/*
 * Checks standard Base64 encoding and decoding against fixed vectors, a simple reference encoder
 * and a table of malformed inputs. It then checks the data URL helpers built on it:
 * encode_data_url, decode_data_url and the chunked DataUrlBuilder.
 */
#include <gtest/gtest.h>

#include <random>

#include "text/base64.hpp"
#include "text/data_url.hpp"

#include "support/case_name.hpp"

using namespace ombrevia;

namespace {

// A pair of raw bytes and their padded Base64 form, checked in both directions.
struct Vector {
    std::string bytes;
    std::string base64;
};

// RFC 4648 section 10, and every tail length around the twelve-byte rounds of the encoder.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"foobarbazqux", "Zm9vYmFyYmF6cXV4"},
    {"foobarbazquxq", "Zm9vYmFyYmF6cXV4cQ=="},
    {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
};

TEST(Base64, EncodesTheStandardForm) {
    for (const auto& v : kVectors) {
        EXPECT_EQ(base64_encode(v.bytes), v.base64);
        auto decoded = base64_decode(v.base64);
        ASSERT_TRUE(decoded.ok()) << v.base64 << ": " << decoded.error();
        EXPECT_EQ(*decoded, v.bytes);
    }
}

// The plain one-byte-at-a-time form, as a reference for the table-driven encoder.
std::string reference_encode(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each full group of three bytes becomes a 24-bit value split into four 6-bit indexes. For
    // "foo", 0x666F6F gives 25, 38, 61 and 47, that is "Zm9v".
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    // A tail of one byte gives two symbols and "=". For "f", 0x660000 gives indexes 25 and 32,
    // that is "Zg==".
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

TEST(Base64, AgreesWithThePlainEncoderOnRandomBytes) {
    // A fixed seed keeps the bytes the same on every run. The sizes cover 1 and 2 bytes, both
    // sides of 12, and large inputs.
    std::mt19937 random(7);
    for (std::size_t size : {1u, 2u, 11u, 12u, 13u, 4095u, 65537u}) {
        std::string bytes(size, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(random());
        const auto encoded = base64_encode(bytes);
        EXPECT_EQ(encoded, reference_encode(bytes)) << size;
        EXPECT_EQ(*base64_decode(encoded), bytes) << size;
    }
}

// A malformed Base64 text and the exact error it must produce.
struct Fault {
    const char* text;
    const char* error;
};

class Base64Faults : public ::testing::TestWithParam<Fault> {};

TEST_P(Base64Faults, NameTheirByteAndOffset) {
    auto decoded = base64_decode(GetParam().text);
    ASSERT_FALSE(decoded.ok()) << GetParam().text;
    EXPECT_EQ(decoded.error(), GetParam().error) << GetParam().text;
}

// Symbols are reported by byte value and zero-based offset, so '!' at index 4 gives "Invalid
// symbol 33, offset 4.". A length that leaves a single symbol over is a length error, while other
// short groups are padding errors. A last symbol with its unused low bits set is refused, as 'h'
// (index 33, low bits 0001) after 'Z' shows.
INSTANTIATE_TEST_SUITE_P(
    Table, Base64Faults,
    ::testing::Values(Fault{"Zm9v!A==", "Invalid symbol 33, offset 4."},
                      Fault{"Zm 9v", "Invalid symbol 32, offset 2."},
                      Fault{"Zm9v\n", "Invalid symbol 10, offset 4."},
                      Fault{"Zm-_", "Invalid symbol 45, offset 2."},     // URL-safe alphabet
                      Fault{"Zg==Zg==", "Invalid symbol 61, offset 2."}, // padding inside
                      Fault{"Z", "Invalid input length: 1"},
                      Fault{"Zm9vY", "Invalid input length: 5"},
                      Fault{"Z===", "Invalid symbol 61, offset 1."},
                      Fault{"Zm8", "Invalid padding"}, // missing "="
                      Fault{"Zg", "Invalid padding"}, Fault{"Zg=", "Invalid padding"},
                      Fault{"Zm8==", "Invalid padding"}, // one "=" too many
                      Fault{"=", "Invalid padding"},
                      Fault{"Zh==", "Invalid last symbol 104, offset 1."}, // unused bits set
                      Fault{"Zm9=", "Invalid last symbol 57, offset 2."}),
    [](const auto& info) { return test::case_name(info.index, info.param.error); });

TEST(DataUrl, EncodesMimeAndPaddedBase64) {
    EXPECT_EQ(encode_data_url("image/png", "ab"), "data:image/png;base64,YWI=");
    EXPECT_EQ(encode_data_url("audio/wav", ""), "data:audio/wav;base64,");
}

TEST(DataUrl, DecodesEverythingAfterTheFirstComma) {
    struct Case {
        const char* text;
        const char* result; // the bytes, or the error
        bool ok;
    };
    // Everything before the first comma is ignored, and everything after it is decoded as Base64,
    // so a later comma is an invalid symbol. With no comma at all, the text is not a data URL.
    const Case cases[] = {
        {"data:image/png;base64,YWI=", "ab", true},
        {"anything at all,YWI=", "ab", true}, // nothing before the comma is looked at
        {",YWI=", "ab", true},
        {"data:text/plain,", "", true},
        {"data:image/png;base64YWI=", "Invalid data URL", false},
        {"", "Invalid data URL", false},
        {"data:a,YWI", "Invalid padding", false},
        {"data:a,YW,I=", "Invalid symbol 44, offset 2.", false}, // only the first comma splits
    };
    for (const auto& c : cases) {
        auto bytes = decode_data_url(c.text);
        EXPECT_EQ(bytes.ok(), c.ok) << c.text;
        EXPECT_EQ(bytes.ok() ? *bytes : bytes.error(), c.result) << c.text;
    }
}

TEST(DataUrl, BuilderTakesChunksOfThreeBytes) {
    // Seven bytes are appended against an expected four, in pieces of three, three and one. The
    // result must still equal a one-shot encoding.
    DataUrlBuilder builder("video/mp4", 4); // the file grew past what was expected
    builder.append("abc");
    builder.append("def");
    builder.append("g");
    EXPECT_EQ(std::move(builder).finish(), encode_data_url("video/mp4", "abcdefg"));
}

} // namespace
