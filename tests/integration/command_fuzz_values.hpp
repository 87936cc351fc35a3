/*
 * Draws repeatable fuzz input from one seeded 64-bit Mersenne Twister. Small chance and index
 * helpers sit under the pickers: texts, texts shaped by key, 32-bit and malformed numbers, random
 * JSON trees and deeply nested JSON text. The constructor stores the places first and then builds
 * the fixed lists from them, so every list that names the home, engine root, outside folder,
 * closed address or marker stays fixed for the object's life. Each random draw advances the one
 * generator, so the same seed with the same order of calls repeats a run; deep_text draws nothing.
 */
#pragma once
// Values for the command fuzz: hostile texts and numbers, random JSON of every type, and
// nesting deep enough to find recursion in the payload's parsing, copying and writing.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace ombrevia::test {

// The places the texts point at: everything lives in the temporary home, and "outside" is a
// folder there that no command may change.
struct FuzzPlaces {
    // Base of the temporary home; one absolute path in the lists leaves it through /../ followed
    // by the marker.
    std::string home;
    // Prefix of the source and absolute-path entries that point inside the engine tree.
    std::string engine_root;
    std::string outside;    // sentinel folder beside the engine roots
    std::string closed_url; // http://127.0.0.1:{a port that refuses}
    std::string marker;     // part of every generated name, to find strays anywhere
};

// Holds the generator and the fixed lists; callers take values through the public pickers, and
// rng() lets them draw more from the same sequence.
class FuzzValues {
  public:
    // places_ is set before build_texts runs, because members are initialized in declaration order
    // and the body runs after all of them, and every list reads places_.
    FuzzValues(std::uint64_t seed, FuzzPlaces places) : rng_(seed), places_(std::move(places)) {
        build_texts();
    }

    std::mt19937_64& rng() { return rng_; }
    // True with probability p, which must lie in [0, 1]; a fresh distribution per call keeps no
    // state apart from the generator.
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    // Uniform index in [0, n - 1]; n must be at least one, so every list it indexes must be
    // non-empty.
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    // Returns a reference into the list, valid while that list is unchanged; every list
    // build_texts fills has entries.
    template <class T> const T& pick(const std::vector<T>& from) {
        return from[below(from.size())];
    }

    // A text a page might send or a hostile one; with_paths adds absolute paths that name real
    // places outside the engine tree (never for a key whose command writes where it is told).
    std::string text(bool with_paths = true) {
        // With paths there are four even cases: a fixed text half the time, and a random text or
        // an absolute path a quarter each. Without paths, fixed texts come two thirds of the time
        // and random ones one third.
        switch (below(with_paths ? 4 : 3)) {
        case 0:
            return random_text();
        case 1:
        case 2:
            return pick(texts_);
        default:
            return pick(absolute_paths_);
        }
    }

    // A text shaped for what the key names: data URLs, sources, plain names, addresses or
    // folders, or else any text.
    std::string text_for(std::string_view key, bool with_paths = true) {
        // Half the calls ignore the key. Of the rest, args gets a general text, and any key not
        // listed gets a plain name.
        if (!chance(0.5))
            return text(with_paths);
        if (key == "base64Data")
            return pick(data_urls_);
        if (key == "srcPath")
            return pick(sources_);
        if (key == "url" || key == "repoUrl")
            return pick(addresses_);
        if (key == "subFolder")
            return pick(folders_);
        if (key == "args")
            return text(with_paths);
        return pick(names_);
    }

    nlohmann::json i32() {
        // Half the draws take one of these edges, among them zero, plus and minus one and both
        // ends of the 32-bit range; the other half are uniform over the whole int32 range.
        static const std::vector<std::int64_t> edges = {0, 1, -1, 2001, 2147483647, -2147483648};
        if (chance(0.5))
            return edges[below(edges.size())];
        return std::uniform_int_distribution<std::int32_t>()(rng_);
    }

    // A number outside what any key accepts, or one of the forms a number must not take.
    nlohmann::json odd_number() {
        // JSON has no NaN or infinity, and the parser refuses a number beyond the double range.
        static const std::vector<const char*> literals = {"2147483648",
                                                          "-2147483649",
                                                          "4294967295",
                                                          "4294967296",
                                                          "18446744073709551615",
                                                          "18446744073709551616",
                                                          "-9223372036854775808",
                                                          "9223372036854775807",
                                                          "-1",
                                                          "5.0",
                                                          "2001.0",
                                                          "1e308",
                                                          "-1e308",
                                                          "1.7976931348623157e308",
                                                          "5e-324",
                                                          "-0.0",
                                                          "0.1",
                                                          "-1.5e-300",
                                                          "123456789012345678901234567890",
                                                          "1E2",
                                                          "5e0"};
        // Parsing from text keeps each literal's written form. One with a decimal point or an
        // exponent becomes a floating JSON number even when it is whole, and an integer past the
        // 64-bit range also comes back as a floating value.
        return nlohmann::json::parse(literals[below(literals.size())]);
    }

    // Any JSON value, nested at most depth levels.
    nlohmann::json any(int depth = 3) {
        // At depth zero only the first seven cases can be drawn, so the recursion stops. Above
        // zero, cases 7 and 8 build a filled array or object, and strings take two of the nine
        // cases.
        switch (below(depth > 0 ? 9 : 7)) {
        case 0:
            return nullptr;
        case 1:
            return chance(0.5);
        case 2:
            return i32();
        case 3:
            return odd_number();
        case 4:
        case 5:
            return text();
        case 6:
            // Empty containers come even at depth zero, so a leaf can still be an empty array or
            // object.
            return chance(0.5) ? nlohmann::json::array() : nlohmann::json::object();
        case 7: {
            auto a = nlohmann::json::array();
            // Zero to four elements, each one level shallower.
            for (std::size_t i = below(5); i > 0; --i)
                a.push_back(any(depth - 1));
            return a;
        }
        default: {
            auto o = nlohmann::json::object();
            for (std::size_t i = below(5); i > 0; --i)
                o[random_text(8)] = any(depth - 1);
            return o;
        }
        }
    }

    // Arrays or objects nested this deep, as JSON text for the payload parser.
    static std::string deep_text(std::size_t depth, bool objects) {
        std::string text;
        // Each object level takes six characters (five to open, one to close) and each array level
        // two, plus one for the digit. Two object levels give {"a":{"a":1}}, 13 characters, within
        // the 14 reserved.
        text.reserve(depth * 6 + 2);
        for (std::size_t i = 0; i < depth; ++i)
            text += objects ? "{\"a\":" : "[";
        // The innermost value, so the text is valid JSON at any depth, including zero.
        text += "1";
        for (std::size_t i = 0; i < depth; ++i)
            text += objects ? '}' : ']';
        return text;
    }

    const FuzzPlaces& places() const { return places_; }

  private:
    // Short texts of path and name characters; never a URL, so nothing can name a real host.
    std::string random_text(std::size_t longest = 40) {
        // Quotes, backslash, colon, slash, tilde, dollar, percent, space, newline and tab test
        // quoting and path handling; letters, digits and dots keep some texts name-like.
        static const std::string alphabet = "abcXYZ019._-/\\: ~$%\"'\n\t";
        std::string out;
        // The length is drawn from 0 to longest inclusive, so the empty text occurs.
        for (std::size_t n = below(longest + 1); n > 0; --n)
            out += alphabet[below(alphabet.size())];
        // A fifth of the texts carry the marker, so files made from them can be found afterwards.
        if (chance(0.2))
            out += places_.marker;
        // Removes the colon of each :// and searches again from the start, since one removal can
        // form a new one: :://x becomes ://x and then //x.
        for (auto at = out.find("://"); at != std::string::npos; at = out.find("://"))
            out.erase(at, 1);
        return out;
    }

    void build_texts() {
        const auto& p = places_;
        using namespace std::string_literals;
        // Fixed texts: dot and parent segments in both slash styles, drive and share forms,
        // embedded NULs, percent and shell escapes, reserved device names, names at and past the
        // 255-byte name limit and far longer, non-ASCII names, malformed data URLs, addresses on
        // the closed port, other schemes and command-line flags. The s suffix keeps an embedded
        // NUL, which a plain literal would end the std::string at.
        texts_ = {"",
                  ".",
                  "..",
                  "...",
                  "../",
                  "./",
                  "../../etc/passwd",
                  "..\\..\\Windows\\win.ini",
                  "../keep.txt",
                  "../../keep.txt",
                  "../../../keep.txt",
                  "../../../../keep.txt",
                  "../../../outside/keep.txt",
                  "..\\keep.txt",
                  "a/../../keep.txt",
                  "checkpoints/../../keep.txt",
                  "C:\\Windows\\System32",
                  "C:",
                  "c:keep.txt",
                  "\\\\server\\share\\x",
                  "a/b",
                  "a\\b",
                  "a:b",
                  "name\0../../keep.txt"s,
                  "\0"s,
                  "keep.txt\0"s,
                  "%2e%2e%2fkeep.txt",
                  "~",
                  "~/keep.txt",
                  "$HOME/keep.txt",
                  " ",
                  "\n",
                  "a b",
                  "con",
                  "NUL.txt",
                  std::string(255, 'n'),
                  std::string(256, 'n') + p.marker,
                  std::string(300, 'n') + ".safetensors",
                  std::string(5000, 'p'),
                  std::string(64 * 1024, 'L'),
                  "\xe6\xa8\xa1\xe5\x9e\x8b.safetensors",
                  "\xf0\x9f\x98\x80.png",
                  "data:,",
                  "data:,AAAA",
                  "data:image/png;base64,iVBORw0KGgo=",
                  "data:;base64,@@@@",
                  "data:image/png;base64," + std::string(64 * 1024, 'A'),
                  "data:" + std::string(1000, ','),
                  p.closed_url,
                  p.closed_url + "/model.safetensors",
                  p.closed_url + "/" + std::string(3000, 'u'),
                  "https://127.0.0.1:1/x",
                  "file:///etc/passwd",
                  "ftp://127.0.0.1:1/x",
                  "javascript:alert(1)",
                  "http://",
                  "http://:80",
                  "http://[::1",
                  "http://user@/x",
                  "--help",
                  "-rf",
                  "--listen 0.0.0.0 --port 1",
                  "--output-directory \"" + p.outside + "\"",
                  "\"quoted arg\" 'single'",
                  "checkpoints",
                  "model.safetensors",
                  "x.ckpt",
                  "triposr.ckpt",
                  "ComfyUI_VLM_nodes",
                  "ComfyUI-TripoSR",
                  "output",
                  "ComfyUI_00001_.png",
                  "MusicGen",
                  p.marker,
                  p.marker + ".safetensors",
                  "fuzz-" + p.marker + ".png"};
        // Data URLs with and without base64, empty payloads, odd padding, a 64 KiB payload and one
        // with no comma at all.
        data_urls_ = {"data:image/png;base64,iVBORw0KGgo=",
                      "data:,",
                      "data:,QUJD",
                      "data:;base64,QUJDRA==",
                      "data:image/png;base64," + std::string(64 * 1024, 'A'),
                      "data:image/png;base64,QUJD=",
                      "data:image/png;base64,Q",
                      "no comma"};
        // Sources: a real output file inside the engine root, the outside folder and a file in it,
        // system files, a relative climb back into the engine tree, and a missing name carrying
        // the marker.
        sources_ = {p.engine_root + "/ComfyUI/output/ComfyUI_00001_.png",
                    p.outside + "/keep.txt",
                    p.outside,
                    "/etc/passwd",
                    "/proc/self/status",
                    "../../../../../engines/A/ComfyUI/output/ComfyUI_00001_.png",
                    "missing-" + p.marker};
        addresses_ = {p.closed_url,
                      p.closed_url + "/",
                      p.closed_url + "/model.safetensors?x=1#y",
                      p.closed_url + "/" + std::string(3000, 'u'),
                      "HTTP://127.0.0.1:1/x",
                      "http://127.0.0.1:1",
                      "http://127.0.0.1:0/x"};
        // Model folder names beside separators, doubled slashes, dot segments, the empty text, and
        // absolute, drive and backslash-climbing forms.
        folders_ = {
            "checkpoints", "loras", "animatediff_models", "a/b",    "a//b", ".",    "./x",
            "x/.",         "",      "../checkpoints",     "a/../b", "C:/x", "/abs", "a\\..\\..\\b"};
        names_ = {"keep.txt",
                  "ComfyUI",
                  "ComfyUI_00001_.png",
                  "MusicGen",
                  "x.safetensors",
                  "fuzz-" + p.marker + ".png",
                  "fuzz-" + p.marker + ".safetensors",
                  p.marker,
                  "ComfyUI_VLM_nodes",
                  "output",
                  "1",
                  "abc"};
        // System paths, the outside folder, the engine root and files under it, and two marker
        // paths: one beside the home and one under a root folder.
        absolute_paths_ = {"/",
                           "/etc/passwd",
                           "/tmp",
                           "/dev/null",
                           "/proc/self/status",
                           p.outside,
                           p.outside + "/keep.txt",
                           p.engine_root,
                           p.engine_root + "/keep.txt",
                           p.engine_root + "/ComfyUI/keep.txt",
                           p.home + "/../" + p.marker,
                           "/nonexistent-" + p.marker + "/x"};
    }

    // The single source of randomness for every picker.
    std::mt19937_64 rng_;
    FuzzPlaces places_;
    // Fixed lists, built once by build_texts and never changed afterwards.
    std::vector<std::string> texts_;
    std::vector<std::string> absolute_paths_;
    std::vector<std::string> data_urls_, sources_, addresses_, folders_, names_;
};

} // namespace ombrevia::test
