/*
 * Parses the history file's JSON in a single forward pass over the text, keeping one byte position
 * and the first fault met. The document must be an array whose records are either objects keyed by
 * field name or arrays ordered by position. read_field checks each value and stores texts as
 * views, while skip_value passes over unknown keys. Strings without escapes stay views into the
 * input; unescaped ones land in HistoryFileContent::unescaped. On a fault each step returns false
 * or nullopt, callers stop at once, and read() adds the line and column of the fault.
 */
#include "history/history_file_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/utf8.hpp"
#include "text/json_describe.hpp"

namespace ombrevia {

namespace {

using nlohmann::json;

// Nesting deeper than this, counted from the document's array, is refused.
constexpr int kDepthLimit = 128;
// Depth passed to skip_value for an unknown key's value, so the nesting limit counts from the
// document array.
constexpr int kFieldDepth = 3; // document array, record, then the field's value
// A positional record may stop after this many values; the slots not given keep HistoryRecord's
// defaults.
constexpr std::size_t kPositionalFieldsRequired = 7; // up to and including height

// Unaligned 8-byte load; memcpy avoids alignment and aliasing rules.
inline std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// True when one of the eight bytes is a quote, a backslash or a control character; may also
// be true when none is, never false when one is.
inline bool word_needs_care(std::uint64_t v) {
    // has_zero sets the high bit of any zero byte, and XOR with a byte repeated eight times turns
    // each matching byte into zero. Example: a quote 0x22 XOR 0x22 is 0x00, and 0x00 minus 0x01
    // borrows to 0xFF, whose high bit survives the mask. below_space flags bytes under 0x20 the
    // same way; borrows carried into the next byte are what can make a test fire without a real
    // match.
    const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    const std::uint64_t below_space = (v - kOnes * 0x20) & ~v & kHighs;
    return (has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')) | below_space) != 0;
}

// The first fault met; read() turns consumed into a line and column.
struct Failure {
    std::string reason;
    std::size_t consumed; // bytes read when the fault showed: the position of the text
};

// Slots 3, 5 and 6 hold timestamp, width and height, which are numbers; every other slot is a
// text.
constexpr bool is_text_field(std::size_t index) {
    return index != 3 && index != 5 && index != 6;
}

class Reader {
  public:
    Reader(std::string_view text, HistoryFileContent& content) : text_(text), content_(content) {}

    // Reading stops at the first fault, so the message names only that one.
    Result<void> read() {
        read_document();
        if (failure_)
            return Err{failure_->reason + position_text(failure_->consumed)};
        return {};
    }

  private:
    // --- positions and failures ---

    std::string position_text(std::size_t consumed) const {
        // Example: for the text "ab\ncd" with consumed 5, read is the whole text and holds one
        // newline, so line is 2. The newline is at index 2, so column is 5 - 2 - 1 = 2, the count
        // of bytes read on that line.
        const std::string_view read = text_.substr(0, std::min(consumed, text_.size()));
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
        const auto last_newline = read.rfind('\n');
        const std::size_t column =
            last_newline == std::string_view::npos ? read.size() : read.size() - last_newline - 1;
        return " at line " + std::to_string(line) + " column " + std::to_string(column);
    }

    // A fault at the byte under pos_ (that byte counts as read), or at the end of the text.
    void fail_here(std::string reason) { fail_after(std::move(reason), pos_ + 1); }
    // Only the first fault is kept, so later calls from callers unwinding after it change nothing.
    // consumed is clamped so that a fault at the end never points past the text.
    void fail_after(std::string reason, std::size_t consumed) {
        if (!failure_)
            failure_ = Failure{std::move(reason), std::min(consumed, text_.size())};
    }
    void fail_eof(const char* what) {
        fail_after(std::string("EOF while parsing ") + what, text_.size());
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Callers check at_end() first; peek() itself does not.
    char peek() const { return text_[pos_]; }

    // Skips only the four JSON whitespace bytes.
    void skip_white_space() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
                return;
            ++pos_;
        }
    }

    // --- the document ---

    void read_document() {
        // Records are appended to content_ as they are read, so records read before a fault stay
        // in content.
        auto& records = content_.records;
        skip_white_space();
        if (at_end()) {
            fail_eof("a value");
            return;
        }
        // A top-level value that is not an array is described and refused; an object, for example,
        // gets the invalid-type reason for an object.
        if (peek() != '[') {
            wrong_type_here("a sequence");
            return;
        }
        ++pos_;
        skip_white_space();
        if (at_end()) {
            fail_eof("a list");
        } else if (peek() == ']') {
            ++pos_;
        } else {
            for (;;) {
                auto record = read_record();
                if (!record)
                    return;
                records.push_back(*record);
                // Returns false both at the closing bracket and on a fault; the failure_ check
                // after the loop tells them apart.
                if (!list_continues())
                    break;
            }
        }
        if (failure_)
            return;
        skip_white_space();
        // Only whitespace may follow the array.
        if (!at_end())
            fail_here("trailing characters");
    }

    // After an element: true for ",", false for the closing bracket; anything else is a fault.
    bool continues(char close, const char* what) {
        // Serves both arrays and objects; close decides which bracket ends the element list.
        skip_white_space();
        if (at_end()) {
            fail_eof(what);
            return false;
        }
        if (peek() == close) {
            ++pos_;
            return false;
        }
        if (peek() != ',') {
            fail_here(std::string("expected `,` or `") + close + "`");
            return false;
        }
        ++pos_;
        // After the comma the next element must begin here, so a close bracket means "[1,]" or
        // "{...,}", which is refused as a trailing comma.
        skip_white_space();
        if (!at_end() && peek() == close) {
            fail_here("trailing comma");
            return false;
        }
        return true;
    }
    bool list_continues() { return continues(']', "a list"); }
    bool object_continues() { return continues('}', "an object"); }

    // A value of the wrong kind where `expected` was wanted: described, then refused.
    void wrong_type_here(std::string_view expected) {
        // A container is described from its opening byte alone, as an empty object or array,
        // without being read; the fault counts just that byte.
        if (peek() == '{' || peek() == '[') {
            fail_here(invalid_type(peek() == '{' ? json::object() : json::array(), expected));
            return;
        }
        // A scalar is read whole so the reason can show its value; if reading it fails, that fault
        // is the one kept.
        auto value = read_value_for_description();
        if (value)
            fail_after(invalid_type(*value, expected), pos_);
    }

    // --- records ---

    std::optional<HistoryRecord> read_record() {
        skip_white_space();
        if (at_end()) {
            fail_eof("a value");
            return std::nullopt;
        }
        // A record is either an object keyed by field name or an array ordered by position.
        if (peek() == '{')
            return read_object_record();
        if (peek() == '[')
            return read_positional_record();
        wrong_type_here("struct HistoryItem");
        return std::nullopt;
    }

    std::optional<HistoryRecord> read_object_record() {
        HistoryRecord item;
        // One flag per known field, used for the duplicate and missing checks; unknown keys are
        // not tracked, so a repeated unknown key is skipped each time.
        std::array<bool, kHistoryFields.size()> seen{};
        ++pos_; // {
        skip_white_space();
        // "{}" goes straight to the missing-field check.
        if (!at_end() && peek() == '}') {
            ++pos_;
        } else {
            for (;;) {
                skip_white_space();
                if (at_end()) {
                    fail_eof("an object");
                    return std::nullopt;
                }
                if (peek() != '"') {
                    fail_here("key must be a string");
                    return std::nullopt;
                }
                auto key = read_string();
                if (!key)
                    return std::nullopt;
                // For an unknown key, index equals kHistoryFields.size(); it is used only when
                // known is true.
                const auto field = std::find(kHistoryFields.begin(), kHistoryFields.end(), *key);
                const bool known = field != kHistoryFields.end();
                const auto index = static_cast<std::size_t>(field - kHistoryFields.begin());
                if (known && seen[index]) {
                    // The fault position is just after the repeated key, before its colon.
                    fail_after("duplicate field `" + std::string(*key) + "`", pos_);
                    return std::nullopt;
                }
                if (!expect_colon())
                    return std::nullopt;
                if (known) {
                    if (!read_field(index, item))
                        return std::nullopt;
                    seen[index] = true;
                } else if (!skip_value(kFieldDepth)) {
                    return std::nullopt;
                }
                if (!object_continues())
                    break;
            }
            // object_continues ends the loop both at "}" and on a fault.
            if (failure_)
                return std::nullopt;
        }
        // Checked after the closing brace, so the reported position is the end of the record.
        for (std::size_t i = 0; i < kHistoryFields.size(); ++i) {
            if (history_field_required(i) && !seen[i]) {
                fail_after("missing field `" + std::string(kHistoryFields[i]) + "`", pos_);
                return std::nullopt;
            }
        }
        return item;
    }

    std::optional<HistoryRecord> read_positional_record() {
        HistoryRecord item;
        // count is both the number of values read so far and the index of the next field.
        std::size_t count = 0;
        ++pos_; // [
        skip_white_space();
        if (at_end()) {
            fail_eof("a list");
            return std::nullopt;
        }
        // "[]" is let through here but then fails the length check with count 0.
        if (peek() == ']') {
            ++pos_;
        } else {
            for (;;) {
                if (!read_field(count, item))
                    return std::nullopt;
                ++count;
                skip_white_space();
                if (at_end()) {
                    fail_eof("a list");
                    return std::nullopt;
                }
                if (peek() == ']') {
                    ++pos_;
                    break;
                }
                if (peek() != ',') {
                    fail_here("expected `,` or `]`");
                    return std::nullopt;
                }
                if (count == kHistoryFields.size()) {
                    // A record has eleven fields: what follows the eleventh is not part of it.
                    fail_here("trailing characters");
                    return std::nullopt;
                }
                ++pos_;
                skip_white_space();
                if (!at_end() && peek() == ']') {
                    fail_here("trailing comma");
                    return std::nullopt;
                }
            }
        }
        // Seven to eleven values are accepted, and slots not given keep their starting values,
        // such as item_type "image". Example: seven values set slots 0 to 6 and leave slots 7 to
        // 10 as they start.
        if (count < kPositionalFieldsRequired) {
            fail_after("invalid length " + std::to_string(count) +
                           ", expected struct HistoryItem with 11 elements",
                       pos_);
            return std::nullopt;
        }
        return item;
    }

    // Whitespace before the colon is skipped here; whitespace after it is skipped by the value
    // reader.
    bool expect_colon() {
        skip_white_space();
        if (at_end()) {
            fail_eof("an object");
            return false;
        }
        if (peek() != ':') {
            fail_here("expected `:`");
            return false;
        }
        ++pos_;
        return true;
    }

    // A value for field index of record. Texts are kept as views; the reasons for values that do
    // not fit are those of the item argument.
    bool read_field(std::size_t index, HistoryRecord& record) {
        // read_history_field decides whether a value fits a field and returns a reason when it
        // does not. checked is a scratch item it fills, and only the number slots are taken from
        // it.
        skip_white_space();
        if (at_end()) {
            fail_eof("a value");
            return false;
        }
        HistoryItem checked;
        // The container is handed over empty, only so the reason can name its type; if
        // read_history_field gives no reason, the fault still stands as "expected value".
        if (peek() == '{' || peek() == '[') {
            json found = peek() == '{' ? json::object() : json::array();
            // No field takes a map or a sequence.
            fail_here(
                read_history_field(index, std::move(found), checked).value_or("expected value"));
            return false;
        }
        if (peek() == '"') {
            auto text = read_string();
            if (!text)
                return false;
            // A text field keeps the view as it stands, without a check by read_history_field.
            if (is_text_field(index)) {
                record.texts[index] = *text;
                // A view into the file's text held no escapes.
                record.plain[index] =
                    text->data() >= text_.data() && text->data() <= text_.data() + text_.size();
                return true;
            }
            // A string given for a number slot is passed to read_history_field only for its
            // reason; this path always fails, with "invalid type" when no reason comes back.
            fail_after(read_history_field(index, json(std::string(*text)), checked)
                           .value_or("invalid type"),
                       pos_);
            return false;
        }
        // Numbers, true, false and null reach this point.
        auto value = read_value_for_description();
        if (!value)
            return false;
        if (auto reason = read_history_field(index, std::move(*value), checked)) {
            fail_after(*reason, pos_);
            return false;
        }
        // Only the numbers take a value that is not a string.
        record.timestamp = index == 3 ? checked.timestamp : record.timestamp;
        record.width = index == 5 ? checked.width : record.width;
        record.height = index == 6 ? checked.height : record.height;
        return true;
    }

    // --- values ---

    // A scalar as a JSON value, to be named in a reason or checked against a field.
    std::optional<json> read_value_for_description() {
        // Dispatches on the first byte; pos_ ends just after the value.
        switch (peek()) {
        case '"': {
            auto text = read_string();
            if (!text)
                return std::nullopt;
            return json(std::string(*text));
        }
        case 't':
            return read_literal("true") ? std::optional<json>(true) : std::nullopt;
        case 'f':
            return read_literal("false") ? std::optional<json>(false) : std::nullopt;
        case 'n':
            return read_literal("null") ? std::optional<json>(nullptr) : std::nullopt;
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return read_number();
            fail_here("expected value");
            return std::nullopt;
        }
    }

    // Matches byte by byte, advancing pos_. Example: "nul" at the end of the text is an EOF fault,
    // while "nil" fails at the "i".
    bool read_literal(std::string_view word) {
        for (std::size_t i = 0; i < word.size(); ++i, ++pos_) {
            if (at_end()) {
                fail_eof("a value");
                return false;
            }
            if (peek() != word[i]) {
                fail_here("expected ident");
                return false;
            }
        }
        return true;
    }

    bool digit_here() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

    std::optional<json> read_number() {
        // Follows the JSON number grammar: an optional minus, then either one zero or a digit run
        // without a leading zero, then an optional fraction and an optional exponent, each of
        // which needs at least one digit.
        const std::size_t start = pos_;
        const bool negative = peek() == '-';
        if (negative)
            ++pos_;
        if (at_end()) {
            fail_eof("a value");
            return std::nullopt;
        }
        if (!digit_here()) {
            fail_here("invalid number");
            return std::nullopt;
        }
        if (peek() == '0') {
            ++pos_;
            // "01" is refused at its second digit.
            if (digit_here()) {
                fail_here("invalid number");
                return std::nullopt;
            }
        } else {
            while (digit_here())
                ++pos_;
        }
        bool integral = true;
        if (!at_end() && peek() == '.') {
            integral = false;
            ++pos_;
            if (!digit_here()) {
                // Example: "1." at the end of the text is an EOF fault, while "1.x" is an invalid
                // number at the "x".
                at_end() ? fail_eof("a value") : fail_here("invalid number");
                return std::nullopt;
            }
            while (digit_here())
                ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++pos_;
            if (!digit_here()) {
                at_end() ? fail_eof("a value") : fail_here("invalid number");
                return std::nullopt;
            }
            while (digit_here())
                ++pos_;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // Integers go to int64 when negative and to uint64 otherwise. One that overflows, such as
        // 18446744073709551616, fails from_chars and falls through to be read as a double.
        if (integral) {
            if (negative) {
                std::int64_t n = 0;
                if (std::from_chars(first, last, n).ec == std::errc())
                    return json(n);
            } else {
                std::uint64_t n = 0;
                if (std::from_chars(first, last, n).ec == std::errc())
                    return json(n);
            }
        }
        double d = 0;
        const auto parsed = std::from_chars(first, last, d);
        // A value from_chars cannot hold as a finite double, such as 1e400, is refused here.
        if (parsed.ec != std::errc() || !std::isfinite(d)) {
            fail_after("number out of range", pos_);
            return std::nullopt;
        }
        return json(d);
    }

    std::optional<unsigned> read_hex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i, ++pos_) {
            if (at_end()) {
                fail_eof("a string");
                return std::nullopt;
            }
            const char c = peek();
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else {
                fail_here("invalid escape");
                return std::nullopt;
            }
            value = value * 16 + digit;
        }
        return value;
    }

    bool read_unicode_escape(std::string& out) {
        auto first = read_hex4();
        if (!first)
            return false;
        char32_t cp = *first;
        // A trailing surrogate cannot start a pair.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail_after("invalid unicode code point", pos_);
            return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A leading surrogate needs a second escape right after it; running out of text there,
            // even after a lone backslash, counts as EOF.
            if (pos_ >= text_.size() || (text_[pos_] == '\\' && pos_ + 1 >= text_.size())) {
                fail_eof("a string");
                return false;
            }
            if (text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                fail_after("lone leading surrogate in hex escape", pos_);
                return false;
            }
            pos_ += 2;
            auto second = read_hex4();
            if (!second)
                return false;
            if (*second < 0xDC00 || *second > 0xDFFF) {
                fail_after("lone leading surrogate in hex escape", pos_);
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        out += encode_utf8(std::u32string_view(&cp, 1));
        return true;
    }

    // Bytes up to the next quote, backslash or control character.
    void skip_plain_run() {
        // Whole words are skipped while none can hold such a byte. The word test never misses one,
        // so the byte loop below finds the exact stop, even inside a word that was flagged without
        // cause.
        while (pos_ + 8 <= text_.size() && !word_needs_care(load8(text_.data() + pos_)))
            pos_ += 8;
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20)
                return;
            ++pos_;
        }
    }

    // At the opening quote; leaves pos_ after the closing one. A text without escapes is a view
    // into the file's text; one with escapes is unescaped into the content's own storage. The
    // text is already known to be UTF-8, so bytes above 0x7F pass as they are.
    std::optional<std::string_view> read_string() {
        ++pos_;
        const std::size_t start = pos_;
        skip_plain_run();
        // Fast path: no escape comes before the closing quote, so the view excludes both quotes
        // and nothing is copied.
        if (!at_end() && peek() == '"') {
            ++pos_;
            return text_.substr(start, pos_ - 1 - start);
        }
        // The bytes before the first escape are copied, and the rest of the string is built up in
        // out.
        std::string out(text_.substr(start, pos_ - start));
        for (;;) {
            if (at_end()) {
                fail_eof("a string");
                return std::nullopt;
            }
            const char c = peek();
            if (c == '"') {
                ++pos_;
                // The finished string is moved into the deque, which keeps earlier strings in
                // place as more are added, and the returned view points at it.
                return content_.unescaped.emplace_back(std::move(out));
            }
            // Anything else that stopped the plain run is a raw control byte.
            if (c != '\\') {
                fail_here("control character (\\u0000-\\u001F) found while parsing a string");
                return std::nullopt;
            }
            ++pos_;
            if (at_end()) {
                fail_eof("a string");
                return std::nullopt;
            }
            const char e = peek();
            ++pos_;
            switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u':
                if (!read_unicode_escape(out))
                    return std::nullopt;
                break;
            default:
                // Steps back so the fault counts the escape letter as the last byte read.
                --pos_;
                fail_here("invalid escape");
                return std::nullopt;
            }
            // Copies the plain bytes after an escape in one piece.
            const std::size_t run = pos_;
            skip_plain_run();
            out.append(text_.data() + run, pos_ - run);
        }
    }

    // Checks and passes over a value that is not kept.
    bool skip_value(int depth) {
        skip_white_space();
        if (at_end()) {
            fail_eof("a value");
            return false;
        }
        const char open = peek();
        if (open != '{' && open != '[')
            return read_value_for_description().has_value();
        // depth counts the brackets opened around this value, starting from kFieldDepth for a
        // field's value; a value one level deeper than kDepthLimit is refused at its opening
        // bracket.
        if (depth > kDepthLimit) {
            fail_here("recursion limit exceeded");
            return false;
        }
        ++pos_;
        const bool object = open == '{';
        const char close = object ? '}' : ']';
        skip_white_space();
        if (!at_end() && peek() == close) {
            ++pos_;
            return true;
        }
        for (;;) {
            if (object) {
                skip_white_space();
                if (at_end()) {
                    fail_eof("an object");
                    return false;
                }
                if (peek() != '"') {
                    fail_here("key must be a string");
                    return false;
                }
                // Keys in skipped objects are read and checked but not kept, and repeated keys are
                // not looked for.
                if (!read_string() || !expect_colon())
                    return false;
            }
            if (!skip_value(depth + 1))
                return false;
            // The continues helper returns false both at the close bracket and on a fault; only
            // the first counts as success.
            if (!(object ? object_continues() : list_continues()))
                return !failure_;
        }
    }

    // The whole input; every view the reader returns points into it or into content_.unescaped.
    std::string_view text_;
    HistoryFileContent& content_;
    // Index of the next unread byte; it equals text_.size() at the end.
    std::size_t pos_ = 0;
    std::optional<Failure> failure_;
};

} // namespace

// Texts are taken by slot in kHistoryFields order; slots 3, 5 and 6 are passed over in favour of
// the number fields.
HistoryItem to_item(const HistoryRecord& record) {
    HistoryItem item;
    item.id = record.texts[0];
    item.prompt = record.texts[1];
    item.negative_prompt = record.texts[2];
    item.timestamp = record.timestamp;
    item.image_url = record.texts[4];
    item.width = record.width;
    item.height = record.height;
    item.audio_url = record.texts[7];
    item.video_url = record.texts[8];
    item.threed_url = record.texts[9];
    item.item_type = record.texts[10];
    return item;
}

// The inverse of to_item, with empty strings in the three number slots; plain stays all false, so
// the writer scans every text.
HistoryRecord record_of(const HistoryItem& item) {
    HistoryRecord record;
    record.texts = {item.id,
                    item.prompt,
                    item.negative_prompt,
                    "",
                    item.image_url,
                    "",
                    "",
                    item.audio_url,
                    item.video_url,
                    item.threed_url,
                    item.item_type};
    record.timestamp = item.timestamp;
    record.width = item.width;
    record.height = item.height;
    return record;
}

// The reader works on text and content by reference, and its own state lives only for this call.
Result<void> read_history_records(std::string_view text, HistoryFileContent& content) {
    return Reader(text, content).read();
}

// Reads into a local content, then converts each record with to_item.
Result<std::vector<HistoryItem>> parse_history_file(std::string_view text) {
    HistoryFileContent content;
    if (auto read = read_history_records(text, content); !read)
        return Err{read.error()};
    std::vector<HistoryItem> items;
    items.reserve(content.records.size());
    for (const auto& record : content.records)
        items.push_back(to_item(record));
    return items;
}

} // namespace ombrevia
