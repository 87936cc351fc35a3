#pragma once
// The one spelling of an engine root that every run, cache and environment variable uses:
// absolute and lexically normal, so that a child started in another working folder still names
// the same folders; and the one description of the folders the engine keeps in it.
#include <filesystem>
#include <utility>

namespace ombrevia {

// Resolved against the working folder of the moment; "." and ".." taken out by the text alone
// (links are kept); no trailing separator. An empty path stays empty.
std::filesystem::path absolute_root(const std::filesystem::path& root);

// The portable layout below a root: the engine's own tree in "ComfyUI", its interpreter in
// "python_embeded" (the release's spelling) and its Hugging Face cache in "hf_cache".
class EngineRoot {
  public:
    explicit EngineRoot(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path comfyui() const { return root_ / "ComfyUI"; }
    std::filesystem::path models() const { return comfyui() / "models"; }
    std::filesystem::path custom_nodes() const { return comfyui() / "custom_nodes"; }
    std::filesystem::path input() const { return comfyui() / "input"; }
    std::filesystem::path output() const { return comfyui() / "output"; }
    std::filesystem::path user() const { return comfyui() / "user"; }
    std::filesystem::path python_folder() const { return root_ / "python_embeded"; }
    std::filesystem::path python() const { return python_folder() / "python.exe"; }
    std::filesystem::path hf_cache() const { return root_ / "hf_cache"; }

  private:
    std::filesystem::path root_;
};

} // namespace ombrevia
