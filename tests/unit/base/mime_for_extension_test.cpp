/*
 * Checks mime_for_extension against three tables for page assets, engine files and disk outputs.
 * They differ only on some extensions: gif is application/octet-stream among engine files, glb is
 * known only to the engine and disk tables, gltf only to disk outputs, and txt only to page
 * assets. Upper-case and empty extensions are not recognised. Also checks is_media_extension,
 * which accepts gltf and refuses txt and svg.
 */
#include <gtest/gtest.h>

#include "base/mime_for_extension.hpp"

using namespace ombrevia;

TEST(MimeForExtension, ThreeTables) {
    // One expected type for each MimeTable value.
    struct Row {
        const char* extension;
        const char* page_asset;
        const char* engine_file;
        const char* disk_output;
    };
    const Row rows[] = {
        {"png", "image/png", "image/png", "image/png"},
        {"jpg", "image/jpeg", "image/jpeg", "image/jpeg"},
        {"jpeg", "image/jpeg", "image/jpeg", "image/jpeg"},
        {"webp", "image/webp", "image/webp", "image/webp"},
        {"gif", "image/gif", "application/octet-stream", "image/gif"},
        {"mp4", "video/mp4", "video/mp4", "video/mp4"},
        {"webm", "video/webm", "video/webm", "video/webm"},
        {"wav", "audio/wav", "audio/wav", "audio/wav"},
        {"mp3", "audio/mpeg", "audio/mpeg", "audio/mpeg"},
        {"flac", "audio/flac", "audio/flac", "audio/flac"},
        {"ogg", "audio/ogg", "audio/ogg", "audio/ogg"},
        {"glb", "application/octet-stream", "model/gltf-binary", "model/gltf-binary"},
        {"gltf", "application/octet-stream", "application/octet-stream", "model/gltf+json"},
        {"PNG", "application/octet-stream", "application/octet-stream",
         "application/octet-stream"}, // callers lower-case
        {"txt", "text/plain", "application/octet-stream", "application/octet-stream"},
        {"", "application/octet-stream", "application/octet-stream", "application/octet-stream"},
    };
    for (const auto& row : rows) {
        // The extension is streamed so that a failure names its row.
        EXPECT_EQ(mime_for_extension(row.extension, MimeTable::PageAsset), row.page_asset)
            << row.extension;
        EXPECT_EQ(mime_for_extension(row.extension, MimeTable::EngineFile), row.engine_file)
            << row.extension;
        EXPECT_EQ(mime_for_extension(row.extension, MimeTable::DiskOutput), row.disk_output)
            << row.extension;
    }
    EXPECT_TRUE(is_media_extension("gltf"));
    EXPECT_FALSE(is_media_extension("txt"));
    EXPECT_FALSE(is_media_extension("svg")); // a page's type, no result's
}
