#pragma once
// A child process that writes a partial file through the real code and then waits, holding it,
// until it is killed: the writer of a download that a SIGKILL cuts short.
#include <filesystem>
#include <string>

#include "files/partial_file.hpp"
#include "support/held_in_child.hpp"

namespace ombrevia::test {

class PartialWriter : public HeldInChild {
  public:
    explicit PartialWriter(const std::filesystem::path& target)
        : HeldInChild([&target](const Hold& hold) {
              auto file = PartialFile::create_beside(target);
              if (file && file->append(std::string(4096, 'p')))
                  hold(file->path());
          }) {}
};

} // namespace ombrevia::test
