#include "app_config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return len;
}

// Invalid sequences become U+FFFD, one replacement per offending byte run start.
std::string sanitize_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) {
      out += kReplacement;
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 &&
             utf8_sequence_length(s, i) == 0)
        ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string_view strip_origin(std::string_view address) {
  auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return address;
  auto path_start = address.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return {};
  return address.substr(path_start);
}

}  // namespace

std::string normalize_request_path(std::string_view address) {
  auto cut = address.find_first_of("?#");
  if (cut != std::string_view::npos) address = address.substr(0, cut);
  address = strip_origin(address);
  if (!address.empty() && address.back() == '/') address.remove_suffix(1);
  std::string path = sanitize_utf8(percent_decode(address));
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

std::string content_type_for(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

const AssetEntry* find_entry(std::string_view path) {
  const AssetEntry* end = kAssetTable + kAssetCount;
  const AssetEntry* it = std::lower_bound(kAssetTable, end, path, [](const AssetEntry& e, std::string_view p) {
    return std::string_view(e.path) < p;
  });
  if (it != end && std::string_view(it->path) == path) return it;
  return nullptr;
}

std::optional<std::string> decompress(const AssetEntry& entry) {
  std::string out(entry.raw_size, '\0');
  std::size_t size = entry.raw_size;
  auto status = BrotliDecoderDecompress(entry.compressed_size, entry.data, &size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != entry.raw_size) return std::nullopt;
  return out;
}

std::optional<Asset> lookup(std::string_view address) {
  std::string path = normalize_request_path(address);
  if (path.empty()) path = "index.html";
  const std::string keyed = "/" + path;
  const AssetEntry* entry = nullptr;
  for (const std::string& candidate : {keyed, keyed + ".html", keyed + "/index.html", std::string("/index.html")}) {
    if ((entry = find_entry(candidate))) break;
  }
  if (!entry) return std::nullopt;
  auto bytes = decompress(*entry);
  if (!bytes) return std::nullopt;
  // Extension-less requests ("/settings") are answered by a page; label them by that page.
  std::string type = content_type_for(path);
  if (type.empty()) type = content_type_for(entry->path);
  return Asset{entry->path, type, std::move(*bytes)};
}

}  // namespace assets
