#include "updater/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace updater {
namespace {

namespace fs = std::filesystem;

std::string system_error_text() { return std::strerror(errno); }

// A new empty file beside the program whose name starts with a dot and the program's
// name, so that it is plainly ours; removed again when the holder goes away unless kept.
class TempFile {
 public:
  TempFile(const std::string& program, const std::string& purpose) {
    const fs::path path(program);
    std::string pattern = (path.parent_path() / ("." + path.filename().string() + "." + purpose + "-XXXXXX")).string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0) path_ = pattern;
  }
  ~TempFile() {
    close();
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool made() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool close() { return fd_ < 0 || ::close(std::exchange(fd_, -1)) == 0; }
  void keep() { kept_ = true; }

 private:
  int fd_ = -1;
  std::string path_;
  bool kept_ = false;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sync_folder(const std::string& program) {
  const int folder = ::open(fs::path(program).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  ::fsync(folder);
  ::close(folder);
}

// The program's own permission bits, never set-id, always executable by its owner.
mode_t program_mode(const std::string& program) {
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0) return 0755;
  return (info.st_mode & 0777) | S_IXUSR;
}

host::ErrorText write_candidate(TempFile& candidate, std::string_view bytes, mode_t mode) {
  if (!write_all(candidate.fd(), bytes)) return "写入新版本程序失败：" + system_error_text();
  if (::fchmod(candidate.fd(), mode) != 0) return "无法设置新版本程序的权限：" + system_error_text();
  if (::fsync(candidate.fd()) != 0) return "写入新版本程序失败：" + system_error_text();
  if (!candidate.close()) return "写入新版本程序失败：" + system_error_text();
  return std::nullopt;
}

// A second name for the running program, made beside it (a hard link where the file
// system has them, else a copy), then moved to <program>.previous in one step.
host::ErrorText keep_previous(const std::string& program) {
  TempFile held(program, "previous");
  if (!held.made()) return "无法保留旧版本程序：" + system_error_text();
  held.close();
  std::error_code ec;
  if (::unlink(held.path().c_str()) != 0 || ::link(program.c_str(), held.path().c_str()) != 0)
    fs::copy_file(program, held.path(), fs::copy_options::overwrite_existing, ec);
  if (ec) return "无法保留旧版本程序：" + ec.message();
  if (::rename(held.path().c_str(), previous_program_path(program).c_str()) != 0)
    return "无法保留旧版本程序：" + system_error_text();
  held.keep();
  return std::nullopt;
}

}  // namespace

std::string previous_program_path(const std::string& program) { return program + ".previous"; }

host::ErrorText check_program_folder(const std::string& program) {
  TempFile probe(program, "probe");
  if (!probe.made())
    return "程序所在的文件夹 " + fs::path(program).parent_path().string() + " 不可写（" + system_error_text() + "）";
  return std::nullopt;
}

host::ErrorText replace_program(const std::string& program, std::string_view bytes, const CandidateCheck& check) {
  TempFile candidate(program, "update");
  if (!candidate.made()) return "无法在程序所在的文件夹里写入新版本：" + system_error_text();
  if (auto error = write_candidate(candidate, bytes, program_mode(program))) return error;
  if (auto error = check(candidate.path())) return error;
  if (auto error = keep_previous(program)) return error;
  if (::rename(candidate.path().c_str(), program.c_str()) != 0) return "替换程序文件失败：" + system_error_text();
  candidate.keep();
  sync_folder(program);
  return std::nullopt;
}

host::ErrorText restore_previous_program(const std::string& program) {
  if (::rename(previous_program_path(program).c_str(), program.c_str()) != 0)
    return "无法恢复旧版本程序：" + system_error_text();
  sync_folder(program);
  return std::nullopt;
}

}  // namespace updater
