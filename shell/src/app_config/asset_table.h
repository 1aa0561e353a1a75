#pragma once
#include <cstddef>

namespace assets {

// One embedded web file: its served path and its brotli stream.
struct AssetEntry {
  const char* path;
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t raw_size;
};

// Generated at build time, sorted by path.
extern const AssetEntry kAssetTable[];
extern const std::size_t kAssetCount;

}  // namespace assets
