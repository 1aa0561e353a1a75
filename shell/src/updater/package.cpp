#include "updater/package.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace updater {
namespace {

using Bytes = host::Expected<std::string>;

constexpr std::size_t kBlock = 512;
// Room for the header, the padding and the end-of-archive blocks around the file.
constexpr std::size_t kTarOverhead = 64 * 1024;

// Offsets and lengths of the fields of a ustar header.
struct Field {
  std::size_t offset;
  std::size_t length;
};
constexpr Field kName{0, 100};
constexpr Field kSize{124, 12};
constexpr Field kChecksum{148, 8};
constexpr std::size_t kTypeFlag = 156;
constexpr Field kMagic{257, 5};
constexpr Field kPrefix{345, 155};

std::string_view field(std::string_view header, Field f) {
  std::string_view text = header.substr(f.offset, f.length);
  return text.substr(0, text.find('\0'));
}

// An octal number field: optional leading blanks, digits, then blanks or NULs.
std::optional<std::uint64_t> octal(std::string_view header, Field f) {
  std::string_view text = header.substr(f.offset, f.length);
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i, ++digits) value = value * 8 + (text[i] - '0');
  for (; i < text.size(); ++i)
    if (text[i] != ' ' && text[i] != '\0') return std::nullopt;
  if (digits == 0) return std::nullopt;
  return value;
}

bool checksum_matches(std::string_view header) {
  auto stored = octal(header, kChecksum);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const bool in_checksum = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.length;
    sum += in_checksum ? ' ' : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

bool is_zero_block(std::string_view block) {
  return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
}

std::string entry_kind(char type) {
  switch (type) {
    case '1':
      return "硬链接";
    case '2':
      return "符号链接";
    case '3':
    case '4':
      return "设备文件";
    case '5':
      return "文件夹";
    case '6':
      return "管道";
    default:
      return "无法识别的条目";
  }
}

// The name is never used, but one that points outside the folder marks a package to refuse.
bool is_safe_name(std::string_view name) {
  if (name.empty() || name.starts_with('/')) return false;
  while (!name.empty()) {
    const auto slash = name.find('/');
    if (name.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return true;
}

Bytes single_regular_file(std::string_view tar, std::size_t max_file_size) {
  if (tar.size() < kBlock || is_zero_block(tar.substr(0, kBlock))) return Bytes::fail("安装包里没有程序文件");
  const std::string_view header = tar.substr(0, kBlock);
  if (!field(header, kMagic).starts_with("ustar") || !checksum_matches(header))
    return Bytes::fail("安装包不是有效的 tar 归档");
  const char type = header[kTypeFlag];
  if (type != '0' && type != '\0') return Bytes::fail("安装包里只能有一个普通文件，却有" + entry_kind(type));
  std::string name(field(header, kPrefix));
  if (!name.empty()) name += '/';
  name += field(header, kName);
  if (!is_safe_name(name)) return Bytes::fail("安装包里的文件名不安全");
  auto size = octal(header, kSize);
  if (!size) return Bytes::fail("安装包不是有效的 tar 归档");
  if (*size > max_file_size) return Bytes::fail("安装包里的程序文件过大");
  const std::size_t padded = (*size + kBlock - 1) / kBlock * kBlock;
  if (tar.size() < kBlock + padded + kBlock) return Bytes::fail("安装包不完整");
  for (std::size_t at = kBlock + padded; at + kBlock <= tar.size(); at += kBlock)
    if (!is_zero_block(tar.substr(at, kBlock))) return Bytes::fail("安装包里只能有一个程序文件");
  if (tar.size() % kBlock != 0) return Bytes::fail("安装包不是有效的 tar 归档");
  return Bytes::ok(std::string(tar.substr(kBlock, *size)));
}

struct InflateStream {
  z_stream z{};
  bool ready = false;
  InflateStream() { ready = inflateInit2(&z, 15 + 16) == Z_OK; }
  ~InflateStream() {
    if (ready) inflateEnd(&z);
  }
};

}  // namespace

Bytes gunzip(std::string_view compressed, std::size_t max_size) {
  InflateStream stream;
  if (!stream.ready) return Bytes::fail("无法解压安装包");
  stream.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.z.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char chunk[64 * 1024];
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    stream.z.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.z.avail_out = sizeof chunk;
    status = inflate(&stream.z, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && stream.z.avail_in == 0) return Bytes::fail("安装包不完整");
    if (status != Z_OK && status != Z_STREAM_END) return Bytes::fail("安装包不是有效的 gzip 数据");
    const std::size_t produced = sizeof chunk - stream.z.avail_out;
    if (out.size() + produced > max_size) return Bytes::fail("安装包解压后过大");
    out.append(chunk, produced);
    if (status == Z_OK && produced == 0 && stream.z.avail_in == 0) return Bytes::fail("安装包不完整");
  }
  if (stream.z.avail_in != 0) return Bytes::fail("安装包的 gzip 数据之后还有多余内容");
  return Bytes::ok(std::move(out));
}

Bytes extract_single_program(std::string_view tar_gz, std::size_t max_file_size) {
  auto tar = gunzip(tar_gz, max_file_size + kTarOverhead);
  if (!tar) return tar;
  return single_regular_file(*tar, max_file_size);
}

}  // namespace updater
