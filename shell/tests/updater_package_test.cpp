#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "helpers/temp_folder.h"
#include "updater/package.h"

namespace {

constexpr std::size_t kLimit = 1 << 20;

std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One ustar entry: its header and its body padded to whole blocks.
std::string tar_entry(const std::string& name, char type, const std::string& body, const std::string& prefix = "") {
  std::string header(512, '\0');
  std::memcpy(&header[0], name.data(), std::min<std::size_t>(name.size(), 100));
  std::snprintf(&header[100], 8, "%07o", 0755);
  std::snprintf(&header[108], 8, "%07o", 0);
  std::snprintf(&header[116], 8, "%07o", 0);
  std::snprintf(&header[124], 12, "%011zo", body.size());
  std::snprintf(&header[136], 12, "%011o", 0);
  header[156] = type;
  std::memcpy(&header[257], "ustar\0" "00", 8);
  std::memcpy(&header[345], prefix.data(), std::min<std::size_t>(prefix.size(), 155));
  std::memset(&header[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  std::snprintf(&header[148], 8, "%06o", sum);
  std::string padded = body;
  padded.resize((body.size() + 511) / 512 * 512, '\0');
  return header + padded;
}

const std::string kEnd(1024, '\0');
const std::string kProgram = "#!/bin/sh\necho new program\n" + std::string(3000, 'x');

TEST(UpdatePackage, TakesTheOneFileOutOfArchivesMadeByTar) {
  TempFolder dir;
  write_file(dir / "kovi-desk", kProgram);
  for (const char* format : {"ustar", "gnu"}) {
    const std::string archive = (dir / (std::string(format) + ".tar.gz")).string();
    const std::string command = std::string("tar --format=") + format + " -czf '" + archive + "' -C '" +
                                dir.path().string() + "' kovi-desk";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto program = updater::extract_single_program(read_file(archive), kLimit);
    ASSERT_TRUE(program) << format << ": " << program.error();
    EXPECT_EQ(*program, kProgram) << format;
  }
}

TEST(UpdatePackage, ANameInAFolderOrWithAPrefixIsFineButNeverUsed) {
  for (const auto& tar : {tar_entry("build/shell/kovi-desk", '0', kProgram), tar_entry("x", '\0', kProgram, "deep/er")}) {
    auto program = updater::extract_single_program(gzip(tar + kEnd), kLimit);
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(*program, kProgram);
  }
}

TEST(UpdatePackage, RefusesEverythingButExactlyOneSafeRegularFile) {
  struct Case {
    const char* what;
    std::string tar;
    std::string error;
  };
  const std::string file = tar_entry("kovi-desk", '0', kProgram);
  const std::vector<Case> cases = {
      {"symbolic link", tar_entry("kovi-desk", '2', "") + kEnd, "安装包里只能有一个普通文件，却有符号链接"},
      {"hard link", tar_entry("kovi-desk", '1', "") + kEnd, "安装包里只能有一个普通文件，却有硬链接"},
      {"character device", tar_entry("kovi-desk", '3', "") + kEnd, "安装包里只能有一个普通文件，却有设备文件"},
      {"block device", tar_entry("kovi-desk", '4', "") + kEnd, "安装包里只能有一个普通文件，却有设备文件"},
      {"folder", tar_entry("bin/", '5', "") + file + kEnd, "安装包里只能有一个普通文件，却有文件夹"},
      {"fifo", tar_entry("kovi-desk", '6', "") + kEnd, "安装包里只能有一个普通文件，却有管道"},
      {"pax header", tar_entry("PaxHeader", 'x', "30 path=../../usr/bin/kovi-desk\n") + file + kEnd,
       "安装包里只能有一个普通文件，却有无法识别的条目"},
      {"absolute name", tar_entry("/usr/bin/kovi-desk", '0', kProgram) + kEnd, "安装包里的文件名不安全"},
      {"parent folder", tar_entry("../kovi-desk", '0', kProgram) + kEnd, "安装包里的文件名不安全"},
      {"parent inside", tar_entry("a/../../kovi-desk", '0', kProgram) + kEnd, "安装包里的文件名不安全"},
      {"parent in prefix", tar_entry("kovi-desk", '0', kProgram, "..") + kEnd, "安装包里的文件名不安全"},
      {"empty name", tar_entry("", '0', kProgram) + kEnd, "安装包里的文件名不安全"},
      {"two files", file + tar_entry("other", '0', "x") + kEnd, "安装包里只能有一个程序文件"},
      {"empty archive", kEnd, "安装包里没有程序文件"},
      {"no end blocks", file, "安装包不完整"},
      {"cut body", file.substr(0, 1024), "安装包不完整"},
      {"not tar", std::string(2048, 'a'), "安装包不是有效的 tar 归档"},
  };
  for (const auto& c : cases) {
    auto program = updater::extract_single_program(gzip(c.tar), kLimit);
    ASSERT_FALSE(program) << c.what;
    EXPECT_EQ(program.error(), c.error) << c.what;
  }
}

TEST(UpdatePackage, ABadChecksumIsRefused) {
  std::string tar = tar_entry("kovi-desk", '0', kProgram) + kEnd;
  tar[0] = 'K';
  EXPECT_EQ(updater::extract_single_program(gzip(tar), kLimit).error(), "安装包不是有效的 tar 归档");
}

TEST(UpdatePackage, RefusesBrokenOrOversizedCompression) {
  const std::string good = gzip(tar_entry("kovi-desk", '0', kProgram) + kEnd);
  EXPECT_EQ(updater::extract_single_program(good.substr(0, good.size() / 2), kLimit).error(), "安装包不完整");
  EXPECT_EQ(updater::extract_single_program(good + "junk", kLimit).error(), "安装包的 gzip 数据之后还有多余内容");
  EXPECT_EQ(updater::extract_single_program("not gzip at all", kLimit).error(), "安装包不是有效的 gzip 数据");
  EXPECT_EQ(updater::extract_single_program(good, 1000).error(), "安装包里的程序文件过大");

  // A small package that inflates far beyond the limit stops at the limit.
  const std::string bomb = gzip(tar_entry("kovi-desk", '0', std::string(8 << 20, '\0')) + kEnd);
  EXPECT_LT(bomb.size(), 64u * 1024);
  EXPECT_EQ(updater::extract_single_program(bomb, kLimit).error(), "安装包解压后过大");
}

}  // namespace
