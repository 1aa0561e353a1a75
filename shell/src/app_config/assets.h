#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "app_config/asset_table.h"

namespace assets {

struct Asset {
  std::string path;          // the table entry that answered, with its leading "/"
  std::string content_type;  // from the requested path's extension
  std::string bytes;         // decompressed
};

// The request's path as the table is searched with it: no query or fragment,
// no origin, no trailing "/", percent-decoded, without its leading "/".
std::string normalize_request_path(std::string_view address);

std::string content_type_for(std::string_view path);

const AssetEntry* find_entry(std::string_view path);

// The decompressed bytes of an entry; nullopt when its stream is corrupt.
std::optional<std::string> decompress(const AssetEntry& entry);

// Serves a request from a page of the application's own origin.
std::optional<Asset> lookup(std::string_view address);

}  // namespace assets
