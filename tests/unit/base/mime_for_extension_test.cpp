#include <gtest/gtest.h>

#include "text/mime_for_extension.hpp"

using namespace ombrevia;

TEST(MimeForExtension, TwoVariants) {
    struct Row {
        const char* extension;
        const char* engine_file;
        const char* disk_output;
    };
    const Row rows[] = {
        {"png", "image/png", "image/png"},
        {"jpg", "image/jpeg", "image/jpeg"},
        {"jpeg", "image/jpeg", "image/jpeg"},
        {"webp", "image/webp", "image/webp"},
        {"gif", "application/octet-stream", "image/gif"},
        {"mp4", "video/mp4", "video/mp4"},
        {"webm", "video/webm", "video/webm"},
        {"wav", "audio/wav", "audio/wav"},
        {"mp3", "audio/mpeg", "audio/mpeg"},
        {"flac", "audio/flac", "audio/flac"},
        {"ogg", "audio/ogg", "audio/ogg"},
        {"glb", "model/gltf-binary", "model/gltf-binary"},
        {"gltf", "application/octet-stream", "model/gltf+json"},
        {"PNG", "application/octet-stream", "application/octet-stream"}, // callers lower-case
        {"txt", "application/octet-stream", "application/octet-stream"},
        {"", "application/octet-stream", "application/octet-stream"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(mime_for_extension(row.extension, MimeTable::EngineFile), row.engine_file)
            << row.extension;
        EXPECT_EQ(mime_for_extension(row.extension, MimeTable::DiskOutput), row.disk_output)
            << row.extension;
    }
    EXPECT_TRUE(is_media_extension("gltf"));
    EXPECT_FALSE(is_media_extension("txt"));
}
