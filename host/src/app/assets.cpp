/*
 * Finds, decompresses and types the brotli-compressed page files compiled into the program.
 * findAsset picks an entry from the table, decompress expands it into a buffer of the entry's
 * recorded size, and mimeTypeFor derives the content type from the path alone.
 */
#include "assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <brotli/decode.h>

namespace veldra::app {

const EmbeddedAsset* findAsset(std::span<const EmbeddedAsset> table, std::string_view path) {
  // An empty path and "/" both map to "/index.html"; the scan is linear and the first table entry
  // with an equal path wins.
  if (path == "/" || path.empty()) path = "/index.html";
  for (const auto& a : table) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.rawSize, '\0');
  // decoded goes in as the buffer's capacity and comes back as the bytes written, so a stream that
  // yields fewer bytes than rawSize is rejected too.
  std::size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.rawSize) {
    return Result<std::string>::failure("corrupt embedded asset " + std::string(asset.path));
  }
  return out;
}

std::string_view mimeTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webp", "image/webp"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, so "/a.b/file" has no extension and gets
  // the default type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // The extension is lowercased before the lookup, so "/Index.HTML" maps to text/html; "/file."
  // gives an empty extension, which matches nothing.
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace veldra::app
