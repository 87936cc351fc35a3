/*
 * Assembles data URLs with Base64 content, either in one call or chunk by chunk, and decodes the
 * Base64 after the first comma. The builder sizes its string for the expected byte count up front,
 * encodes each chunk straight into it at used_, and trims to the used length when finished.
 */
#include "text/data_url.hpp"

#include "platform/huge_pages.hpp"
#include "text/base64.hpp"

namespace ombrevia {

namespace {
constexpr std::string_view kScheme = "data:";
constexpr std::string_view kBase64Marker = ";base64,";
} // namespace

DataUrlBuilder::DataUrlBuilder(std::string_view mime, std::size_t expected_bytes) {
    const std::size_t head = kScheme.size() + mime.size() + kBase64Marker.size();
    text_.reserve(head + base64_encoded_size(expected_bytes));
    platform::advise_huge_pages(text_.data(), text_.capacity());
    text_.append(kScheme).append(mime).append(kBase64Marker);
    used_ = head;
    // Resized to full length so append can encode in place; finish cuts off whatever
    // expected_bytes overestimated.
    text_.resize(head + base64_encoded_size(expected_bytes));
}

void DataUrlBuilder::append(std::string_view bytes) {
    const std::size_t size = base64_encoded_size(bytes.size());
    // A chunk past the expected total grows the string, so the output stays correct, only with
    // extra allocation.
    if (used_ + size > text_.size())
        text_.resize(used_ + size); // the file grew while it was read
    base64_encode_to(bytes, text_.data() + used_);
    used_ += size;
}

std::string DataUrlBuilder::finish() && {
    text_.resize(used_);
    return std::move(text_);
}

std::string encode_data_url(std::string_view mime, std::string_view bytes) {
    DataUrlBuilder builder(mime, bytes.size());
    builder.append(bytes);
    return std::move(builder).finish();
}

Result<std::string> decode_data_url(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos)
        return Err{"Invalid data URL"};
    return base64_decode(text.substr(comma + 1));
}

} // namespace ombrevia
