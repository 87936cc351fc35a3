#pragma once
// Texts in transit between page and shell: large replies waiting for the page to take their
// parts, and large payloads whose parts the page has put so far. Main thread only; everything
// is dropped when the page loads again.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/reply_encoding.hpp"

namespace ombrevia::shell {

class TransferStore {
  public:
    // Keeps a reply that has parts; returns the id the page takes them by.
    std::uint64_t keep_reply(std::shared_ptr<const EncodedReply> reply);
    // One part of a kept reply, by reference into the kept text; the reply is dropped once
    // every part was taken. nullopt for an unknown id or index.
    struct Part {
        std::shared_ptr<const EncodedReply> reply;
        std::string_view text;
    };
    std::optional<Part> take_part(std::uint64_t id, std::size_t index);

    // Records one part of an upload; false for an index out of range.
    bool put_part(std::uint64_t upload, std::size_t index, std::string text);
    // The joined upload, which is removed; nullopt while a part is missing.
    std::optional<std::string> join_upload(std::uint64_t upload, std::size_t count);

    void clear();
    std::size_t kept_replies() const { return replies_.size(); }

  private:
    struct KeptReply {
        std::shared_ptr<const EncodedReply> reply;
        std::vector<bool> taken;
        std::size_t left;
    };
    std::map<std::uint64_t, KeptReply> replies_;
    std::map<std::uint64_t, std::vector<std::optional<std::string>>> uploads_;
    std::uint64_t next_id_ = 1;
};

} // namespace ombrevia::shell
