/*
 * Writes history records as JSON, compact or pretty, through a caller's output function. Output is
 * batched in a 1 MiB buffer, and long plain runs are handed straight through. Each text is scanned
 * eight bytes at a time for bytes that need escapes, unless the record marks it plain. When asked,
 * it notes for each text field the output offset where its bytes begin, or kTextEscaped if escapes
 * changed them. After an output failure it keeps counting bytes but stops calling out, then
 * reports the first error at the end.
 */
#include "history/history_file_writer.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace ombrevia {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;
constexpr std::size_t kBufferSize = 1 << 20;
// Long runs go straight to out after a drain, so bytes still leave in order.
constexpr std::size_t kDirectRun = 64 << 10; // runs this long skip the buffer

// True when one of the eight bytes may need an escape (never false when one does).
inline bool word_needs_escape(std::uint64_t v) {
    // The same bit test as the reader's: XOR zeroes matching bytes, has_zero flags zero bytes, and
    // below_space flags bytes under 0x20, with possible false alarms from borrows.
    const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    const std::uint64_t below_space = (v - kOnes * 0x20) & ~v & kHighs;
    return (has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')) | below_space) != 0;
}

class Writer {
  public:
    Writer(const std::function<Result<void>(std::string_view)>& out, HistoryTextForm form,
           HistoryTextPlaces* places)
        : out_(out), pretty_(form == HistoryTextForm::pretty), places_(places) {
        buffer_.reserve(kBufferSize);
    }

    Result<void> write(const std::vector<HistoryRecord>& records) {
        // One entry per record, reset before writing; the number slots keep the reset value.
        if (places_)
            places_->assign(records.size(), {});
        // An empty list is written as "[]" in both forms.
        if (records.empty()) {
            append("[]");
            return flush();
        }
        append(pretty_ ? "[\n" : "[");
        // Stops between records once out has failed.
        for (std::size_t i = 0; i < records.size() && !failed_; ++i) {
            const HistoryRecord& r = records[i];
            append(pretty_ ? "  {\n" : "{");
            for (std::size_t f = 0; f < kHistoryFields.size(); ++f) {
                append(pretty_ ? "    \"" : "\"");
                append(kHistoryFields[f]);
                append(pretty_ ? "\": " : "\":");
                if (f == 3)
                    number(r.timestamp);
                else if (f == 5)
                    number(r.width);
                else if (f == 6)
                    number(r.height);
                else {
                    const std::size_t place = text(r.texts[f], r.plain[f]);
                    if (places_)
                        (*places_)[i][f] = place;
                }
                const bool last = f + 1 == kHistoryFields.size();
                if (pretty_)
                    append(last ? "\n" : ",\n");
                else if (!last)
                    append(",");
            }
            const bool last = i + 1 == records.size();
            if (pretty_)
                append(last ? "  }\n" : "  },\n");
            else
                append(last ? "}" : "},");
        }
        append("]");
        return flush();
    }

  private:
    void append(std::string_view piece) {
        // Drains before a piece that would overflow the buffer; a piece larger than the buffer is
        // still appended whole.
        if (buffer_.size() + piece.size() > kBufferSize)
            drain();
        buffer_.append(piece);
    }

    // A run of bytes that need no escape.
    void run(std::string_view piece) {
        if (piece.size() < kDirectRun) {
            append(piece);
            return;
        }
        drain();
        send(piece);
    }

    void number(std::uint64_t n) {
        char digits[24];
        // 24 bytes hold any uint64, which has at most 20 digits.
        append(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, n).ptr));
    }

    // Where the text's bytes begin, or kTextEscaped.
    std::size_t text(std::string_view value, bool plain) {
        constexpr char kHex[] = "0123456789abcdef";
        append("\"");
        // sent_ plus the buffered bytes is the offset of the next output byte, here the first byte
        // after the opening quote; for example, 100 bytes written before the quote give 101.
        const std::size_t begins = sent_ + buffer_.size();
        // A plain text is copied without scanning.
        if (plain) {
            run(value);
            append("\"");
            return begins;
        }
        bool escaped = false;
        const char* data = value.data();
        const std::size_t n = value.size();
        std::size_t i = 0;
        std::size_t start = 0;
        while (i < n) {
            while (i + 8 <= n) {
                std::uint64_t v;
                std::memcpy(&v, data + i, 8);
                if (word_needs_escape(v))
                    break;
                i += 8;
            }
            if (i >= n)
                break;
            const auto c = static_cast<unsigned char>(data[i]);
            // A byte from a flagged word that needs no escape.
            if (c != '"' && c != '\\' && c >= 0x20) {
                ++i;
                continue;
            }
            // Plain bytes since the last escape go out before the escape itself.
            run(value.substr(start, i - start));
            escaped = true;
            switch (c) {
            case '"':
                append("\\\"");
                break;
            case '\\':
                append("\\\\");
                break;
            case '\b':
                append("\\b");
                break;
            case '\f':
                append("\\f");
                break;
            case '\n':
                append("\\n");
                break;
            case '\r':
                append("\\r");
                break;
            case '\t':
                append("\\t");
                break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                append(std::string_view(escape, sizeof escape));
            }
            }
            start = ++i;
        }
        run(value.substr(start));
        append("\"");
        // An escaped text's bytes in the output differ from its value, so no offset is given for
        // it.
        return escaped ? kTextEscaped : begins;
    }

    void drain() {
        if (!buffer_.empty())
            send(buffer_);
        buffer_.clear();
    }

    Result<void> flush() {
        drain();
        if (failed_)
            return Err{error_};
        return {};
    }

    void send(std::string_view piece) {
        // Counted even after a failure, so later offsets stay consistent.
        sent_ += piece.size();
        if (failed_)
            return;
        if (auto sent = out_(piece); !sent) {
            failed_ = true;
            error_ = sent.error();
        }
    }

    // Held by reference, so the function must outlive the Writer.
    const std::function<Result<void>(std::string_view)>& out_;
    const bool pretty_;
    HistoryTextPlaces* places_;
    std::size_t sent_ = 0; // bytes handed to out_
    std::string buffer_;
    bool failed_ = false;
    std::string error_;
};

} // namespace

Result<void> write_history_text(const std::vector<HistoryRecord>& records,
                                const std::function<Result<void>(std::string_view)>& out,
                                HistoryTextForm form, HistoryTextPlaces* places) {
    return Writer(out, form, places).write(records);
}

// The sink never fails, so the result is ignored; expected_size only pre-sizes the string.
std::string history_reply_text(const std::vector<HistoryRecord>& records,
                               std::size_t expected_size) {
    std::string text;
    text.reserve(expected_size);
    (void)write_history_text(
        records,
        [&](std::string_view piece) -> Result<void> {
            text.append(piece);
            return {};
        },
        HistoryTextForm::compact);
    return text;
}

// The records built by record_of view the items, which outlive the call; the form is
// write_history_text's default argument.
std::string history_file_text(const std::vector<HistoryItem>& items) {
    std::vector<HistoryRecord> records;
    records.reserve(items.size());
    for (const auto& item : items)
        records.push_back(record_of(item));
    std::string text;
    (void)write_history_text(records, [&](std::string_view piece) -> Result<void> {
        text.append(piece);
        return {};
    });
    return text;
}

} // namespace ombrevia
