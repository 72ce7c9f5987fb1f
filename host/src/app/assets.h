// The user interface's files, compiled into the executable brotli-compressed
// and decompressed when the page asks for them. Nothing of the page is read
// from disk at run time.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "host_api.h"

namespace veldra::app {

struct EmbeddedAsset {
  std::string_view path;      // "/index.html", "/assets/index-<hash>.js", ...
  const unsigned char* data;  // brotli stream
  std::size_t size;           // compressed bytes
  std::size_t rawSize;        // bytes after decompression
};

// The table built from the UI's build output (generated at build time).
std::span<const EmbeddedAsset> embeddedAssets();

// Exact, case-sensitive lookup; "/" means "/index.html". Null when absent.
const EmbeddedAsset* findAsset(std::span<const EmbeddedAsset> table, std::string_view path);

// Decompresses one asset; fails on a corrupt stream or a size mismatch.
Result<std::string> decompress(const EmbeddedAsset& asset);

// Content type by the path's extension (lower-case compare); JavaScript gets a
// JavaScript type so that module scripts load. Unknown: application/octet-stream.
std::string_view mimeTypeFor(std::string_view path);

}  // namespace veldra::app
