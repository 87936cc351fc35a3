/*
 * Holds replies split into parts until the page has taken each part, and collects upload parts
 * until the page asks for them joined. Reply ids count up from 1, while an upload is keyed by the
 * number the page gives. clear() empties both maps together.
 */
#include "bridge/transfer_store.hpp"

namespace ombrevia::shell {

namespace {

// Far above any real payload (a part is a quarter of a million characters).
constexpr std::size_t kMaxUploadParts = 1 << 16;

} // namespace

std::uint64_t TransferStore::keep_reply(std::shared_ptr<const EncodedReply> reply) {
    std::uint64_t id = next_id_++;
    std::size_t parts = reply->part_ends.size();
    // left counts the parts not yet taken; taken keeps a part from being counted twice.
    replies_.emplace(id, KeptReply{std::move(reply), std::vector<bool>(parts, false), parts});
    return id;
}

std::optional<TransferStore::Part> TransferStore::take_part(std::uint64_t id, std::size_t index) {
    auto it = replies_.find(id);
    if (it == replies_.end() || index >= it->second.taken.size())
        return std::nullopt;
    KeptReply& kept = it->second;
    const auto& ends = kept.reply->part_ends;
    std::size_t begin = index == 0 ? 0 : ends[index - 1];
    Part part{kept.reply, std::string_view(kept.reply->text).substr(begin, ends[index] - begin)};
    // A part taken again is handed out again but counted once. When left reaches zero the entry
    // goes, and the shared pointer in the returned part keeps the text alive.
    if (!kept.taken[index]) {
        kept.taken[index] = true;
        if (--kept.left == 0)
            replies_.erase(it); // the part still holds the text
    }
    return part;
}

bool TransferStore::put_part(std::uint64_t upload, std::size_t index, std::string text) {
    if (index >= kMaxUploadParts)
        return false;
    auto& parts = uploads_[upload];
    // Resizing fills any gap with empty slots; a part put twice keeps the later text.
    if (parts.size() <= index)
        parts.resize(index + 1);
    parts[index] = std::move(text);
    return true;
}

std::optional<std::string> TransferStore::join_upload(std::uint64_t upload, std::size_t count) {
    auto it = uploads_.find(upload);
    // count must be one past the highest index put. With parts 0 and 2 put and count 3, slot 1 is
    // empty, so nullopt comes back and the upload stays until that part arrives.
    if (it == uploads_.end() || it->second.size() != count)
        return std::nullopt;
    std::size_t total = 0;
    for (const auto& part : it->second) {
        if (!part)
            return std::nullopt;
        total += part->size();
    }
    std::string joined;
    joined.reserve(total);
    for (const auto& part : it->second)
        joined += *part;
    uploads_.erase(it);
    return joined;
}

void TransferStore::clear() {
    replies_.clear();
    uploads_.clear();
}

} // namespace ombrevia::shell
