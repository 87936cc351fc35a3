/*
 * Encodes bytes to standard Base64 and decodes it back strictly. Encoding turns each 12-bit half
 * of a 3-byte group into two characters through one table lookup. It handles four groups per
 * round, then single groups, then a padded tail. Decoding first checks every symbol, the padding
 * and the unused trailing bits. Only then does it size the output and convert whole quartets plus
 * a 2- or 3-symbol tail.
 */
#include "text/base64.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace ombrevia {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: halves the lookups and stores of the hot loop.
struct PairTable {
    // The index is a 12-bit value: its top six bits pick the first character and its low six bits
    // the second, so index 0 gives AA and 4095 gives //.
    std::array<std::uint16_t, 4096> pairs{};
    constexpr PairTable() {
        for (unsigned i = 0; i < 4096; ++i) {
            const auto hi = static_cast<unsigned char>(kAlphabet[i >> 6]);
            const auto lo = static_cast<unsigned char>(kAlphabet[i & 63]);
            // Stored so that a little-endian 16-bit store puts hi first.
            pairs[i] = static_cast<std::uint16_t>(hi | (lo << 8));
        }
    }
};
constexpr PairTable kPairs;

constexpr std::uint8_t kInvalid = 0xFF;
struct DecodeTable {
    // Every byte outside the alphabet, '=' included, maps to kInvalid; each alphabet byte maps to
    // its 6-bit value.
    std::array<std::uint8_t, 256> values{};
    constexpr DecodeTable() {
        for (auto& v : values)
            v = kInvalid;
        for (unsigned i = 0; i < 64; ++i)
            values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
};
constexpr DecodeTable kDecode;

// On big-endian hosts the two bytes are written one at a time, so the character order matches the
// little-endian table layout.
inline void store_pair(char* out, std::uint32_t twelve_bits) {
    const std::uint16_t pair = kPairs.pairs[twelve_bits];
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &pair, 2);
    } else {
        out[0] = static_cast<char>(pair & 0xFF);
        out[1] = static_cast<char>(pair >> 8);
    }
}

inline std::uint32_t load24(const unsigned char* in) {
    return (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
}

std::string symbol_fault(const char* what, unsigned char byte, std::size_t offset) {
    return std::string("Invalid ") + what + " " + std::to_string(byte) + ", offset " +
           std::to_string(offset) + ".";
}

} // namespace

void base64_encode_to(std::string_view bytes, char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    // Twelve bytes per round: four independent groups keep the loads and stores pipelined.
    while (n >= 12) {
        const std::uint32_t a = load24(in), b = load24(in + 3), c = load24(in + 6),
                            d = load24(in + 9);
        store_pair(out, a >> 12);
        store_pair(out + 2, a & 0xFFF);
        store_pair(out + 4, b >> 12);
        store_pair(out + 6, b & 0xFFF);
        store_pair(out + 8, c >> 12);
        store_pair(out + 10, c & 0xFFF);
        store_pair(out + 12, d >> 12);
        store_pair(out + 14, d & 0xFFF);
        in += 12;
        out += 16;
        n -= 12;
    }
    while (n >= 3) {
        const std::uint32_t a = load24(in);
        store_pair(out, a >> 12);
        store_pair(out + 2, a & 0xFFF);
        in += 3;
        out += 4;
        n -= 3;
    }
    if (n == 0)
        return;
    // One or two bytes remain, and the missing bytes count as zero. For the single byte 0x4D, a is
    // 0x4D0000, which gives indexes 19 and 16, so the output is TQ==.
    const std::uint32_t a = (std::uint32_t{in[0]} << 16) | (n == 2 ? std::uint32_t{in[1]} << 8 : 0);
    out[0] = kAlphabet[a >> 18];
    out[1] = kAlphabet[(a >> 12) & 63];
    out[2] = n == 2 ? kAlphabet[(a >> 6) & 63] : '=';
    out[3] = '=';
}

std::string base64_encode(std::string_view bytes) {
    std::string out(base64_encoded_size(bytes.size()), '\0');
    base64_encode_to(bytes, out.data());
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t pad = 0;
    // Every trailing '=' is counted, not just two, so a run that is too long fails the padding
    // check below.
    while (pad < n && in[n - 1 - pad] == '=')
        ++pad;
    const std::size_t data = n - pad;
    // Any '=' before the trailing run is not in the table, so it is reported here as an invalid
    // symbol with its offset.
    for (std::size_t i = 0; i < data; ++i)
        if (kDecode.values[in[i]] == kInvalid)
            return Err{symbol_fault("symbol", in[i], i)};

    const std::size_t tail = data % 4;
    if (tail == 1) {
        // One symbol carries only six bits: no byte can end there.
        if (pad == 0)
            return Err{"Invalid input length: " + std::to_string(n)};
        // With padding present, the fault is reported at the first '=': A=== gives Invalid symbol
        // 61, offset 1.
        return Err{symbol_fault("symbol", '=', data)};
    }
    // Padding must bring the text to exactly a multiple of four, so unpadded input such as TQ is
    // rejected.
    const std::size_t wanted_pad = tail == 0 ? 0 : 4 - tail;
    if (pad != wanted_pad)
        return Err{"Invalid padding"};
    if (tail != 0) {
        const unsigned char last = in[data - 1];
        // Two tail symbols carry 12 bits, of which 8 are used; three carry 18, of which 16 are
        // used. The leftover low bits of the last symbol must be zero, so TR== is rejected while
        // TQ== passes.
        const unsigned unused_mask = tail == 2 ? 0x0F : 0x03;
        if ((kDecode.values[last] & unused_mask) != 0)
            return Err{symbol_fault("last symbol", last, data - 1)};
    }

    // Three bytes per full quartet, plus one byte for a 2-symbol tail or two for a 3-symbol tail:
    // TQ== gives 1 byte.
    std::string out(data / 4 * 3 + (tail == 0 ? 0 : tail - 1), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::size_t i = 0;
    for (; i + 4 <= data; i += 4) {
        const std::uint32_t v = (std::uint32_t{kDecode.values[in[i]]} << 18) |
                                (std::uint32_t{kDecode.values[in[i + 1]]} << 12) |
                                (std::uint32_t{kDecode.values[in[i + 2]]} << 6) |
                                kDecode.values[in[i + 3]];
        *o++ = static_cast<unsigned char>(v >> 16);
        *o++ = static_cast<unsigned char>(v >> 8);
        *o++ = static_cast<unsigned char>(v);
    }
    if (tail != 0) {
        std::uint32_t v = (std::uint32_t{kDecode.values[in[i]]} << 18) |
                          (std::uint32_t{kDecode.values[in[i + 1]]} << 12);
        if (tail == 3)
            v |= std::uint32_t{kDecode.values[in[i + 2]]} << 6;
        *o++ = static_cast<unsigned char>(v >> 16);
        if (tail == 3)
            *o++ = static_cast<unsigned char>(v >> 8);
    }
    return out;
}

} // namespace ombrevia
