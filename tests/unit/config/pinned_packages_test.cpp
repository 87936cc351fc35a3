#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "config/pinned_packages.hpp"

using namespace ombrevia;

// Each row is one package at one exact release, which pip is given as "name==version".
TEST(PinnedPackages, EachIsOnePackageAtOneRelease) {
    const std::regex name("[a-z0-9]+([-_.][a-z0-9]+)*");
    const std::regex version("[0-9]+(\\.[0-9]+)+");
    std::set<std::string_view> names;
    for (const auto& package : kPinnedPackages) {
        EXPECT_TRUE(names.insert(package.name).second) << package.name;
        EXPECT_TRUE(std::regex_match(std::string(package.name), name)) << package.name;
        EXPECT_TRUE(std::regex_match(std::string(package.version), version)) << package.name;
        EXPECT_EQ(requirement(package),
                  std::string(package.name) + "==" + std::string(package.version));
    }
    // The names the code uses are the rows they stand for.
    const std::vector<std::pair<const PinnedPackage*, std::string_view>> named{
        {&kTransformers, "transformers"},
        {&kTokenizers, "tokenizers"},
        {&kHuggingfaceHub, "huggingface-hub"},
        {&kDiffusers, "diffusers"}};
    for (const auto& [package, expected] : named)
        EXPECT_EQ(package->name, expected);
}
