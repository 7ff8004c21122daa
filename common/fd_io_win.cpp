#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "common/fd_io.h"
#include "common/win32_support.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;

// The C runtime's reads and writes take an unsigned int count.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
constexpr std::wstring_view kTemplateTail = L"XXXXXX";
constexpr int kNameTries = 100;
// Others may read, rename or delete a name while it is open, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Binary mode: the runtime must not touch line ends or stop at a Ctrl-Z.
Fd adopt(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return Fd();
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) CloseHandle(handle);
  return Fd(fd);
}

HANDLE create_owner_only_file(const wchar_t* name) {
  win32::OwnerOnly security(false);
  if (!security.get()) return INVALID_HANDLE_VALUE;
  return CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, security.get(),
                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Replaces the "XXXXXX" at the end of the UTF-8 `name_template` with random characters until
// `create` makes a new name, which is left in `name`. `create` fails with the system's error.
template <class Create>
bool create_unique(std::string_view name_template, std::wstring& name, Create create) {
  std::optional<std::wstring> wide = win32::wide_from_utf8(name_template);
  if (!wide || !wide->ends_with(kTemplateTail)) return false;
  name = std::move(*wide);
  wchar_t* tail = name.data() + name.size() - kTemplateTail.size();
  for (int i = 0; i < kNameTries; ++i) {
    if (!win32::fill_random_name_chars(tail, kTemplateTail.size())) return false;
    if (create(name.c_str())) return true;
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

Fd create_unique_file(std::string_view name_template, std::wstring& name) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool made = create_unique(name_template, name, [&](const wchar_t* candidate) {
    handle = create_owner_only_file(candidate);
    return handle != INVALID_HANDLE_VALUE;
  });
  if (!made) return Fd();
  Fd fd = adopt(handle, 0);
  if (!fd.valid()) DeleteFileW(name.c_str());
  return fd;
}

bool exists_no_follow(const fs::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

void Fd::reset(int fd) noexcept {
  if (fd_ >= 0) _close(fd_);
  fd_ = fd;
}

bool Fd::close() noexcept {
  return fd_ >= 0 && _close(release()) == 0;
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    int w = _write(fd, data, static_cast<unsigned>(std::min(n, kMaxPiece)));
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_each_chunk(int fd, const std::function<bool(const char*, std::size_t)>& each) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    int n = _read(fd, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) return false;
    if (n == 0) return true;
    if (!each(buf.data(), static_cast<std::size_t>(n))) return false;
  }
}

Fd open_for_reading(const fs::path& path) {
  return adopt(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr),
               _O_RDONLY);
}

Fd create_new_file(const fs::path& path) {
  // CREATE_NEW fails on any existing name, a link (even a dangling one) included.
  return adopt(create_owner_only_file(path.c_str()), 0);
}

std::optional<fs::path> make_unique_dir(std::string name_template) {
  win32::OwnerOnly security(true);
  if (!security.get()) return std::nullopt;
  std::wstring name;
  if (!create_unique(name_template, name, [&](const wchar_t* candidate) {
        return CreateDirectoryW(candidate, security.get()) != 0;
      }))
    return std::nullopt;
  return fs::path(name);
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  std::optional<std::wstring> name = win32::wide_from_utf8(path);
  if (!name) return std::nullopt;
  // The link itself is opened, never what it points to; a directory does not open at all.
  HANDLE handle = CreateFileW(name->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  Fd f = adopt(handle, _O_RDONLY);
  if (!f.valid()) return std::nullopt;
  // Only a file on a disk: a console, a pipe or a device could block a read or never end.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return std::nullopt;
  std::uint64_t size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  if (size > max_bytes) return std::nullopt;
  // The file may grow while it is read: one byte more than allowed tells.
  std::string content(max_bytes + 1, '\0');
  std::size_t have = 0;
  while (have < content.size()) {
    std::size_t want = std::min(content.size() - have, kMaxPiece);
    int n = _read(f.get(), content.data() + have, static_cast<unsigned>(want));
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) return std::nullopt;
  content.resize(have);
  return content;
}

bool replace_file(const std::string& path, std::string_view content) {
  std::optional<std::wstring> target = win32::wide_from_utf8(path);
  if (!target) return false;
  std::wstring temp;
  Fd f = create_unique_file(path + ".new-XXXXXX", temp);
  if (!f.valid()) return false;
  bool ok =
      write_all(f.get(), content.data(), content.size()) && FlushFileBuffers(handle_of(f.get()));
  ok = f.close() && ok;
  // Replaces a link by the file, never the file it points to.
  if (!ok || !MoveFileExW(temp.c_str(), target->c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

bool remove_file(const std::string& path) {
  std::optional<std::wstring> name = win32::wide_from_utf8(path);
  if (!name) return false;
  if (DeleteFileW(name->c_str())) return true;
  // A link to a directory is removed as a directory; what it points to stays.
  DWORD attributes = GetFileAttributesW(name->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) && RemoveDirectoryW(name->c_str());
}

std::optional<unsigned> permission_bits(const fs::path& path) {
  struct _stat64 st;
  if (_wstat64(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 0777);
}

bool set_permission_bits(int fd, unsigned) {
  return fd >= 0;
}

std::optional<fs::path> write_copy(const fs::path& from, unsigned, std::string name_template) {
  HANDLE source = CreateFileW(from.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  Fd in = adopt(source, _O_RDONLY);
  FILETIME accessed, written;
  if (!in.valid() || GetFileType(source) != FILE_TYPE_DISK ||
      !GetFileTime(source, nullptr, &accessed, &written))
    return std::nullopt;
  std::wstring name;
  Fd out = create_unique_file(name_template, name);
  if (!out.valid()) return std::nullopt;
  // Content, then times, then flushed: the copy is complete on disk before anything else is
  // done with it.
  bool copied =
      read_each_chunk(in.get(), [&](const char* data,
                                    std::size_t n) { return write_all(out.get(), data, n); }) &&
      SetFileTime(handle_of(out.get()), nullptr, &accessed, &written) &&
      FlushFileBuffers(handle_of(out.get()));
  if (!out.close()) copied = false;
  if (!copied) {
    DeleteFileW(name.c_str());
    return std::nullopt;
  }
  return fs::path(name);
}

bool rename_keeping_backup(const fs::path& from, const fs::path& to, const fs::path& backup) {
  // A running program's file can be renamed but neither replaced nor deleted: `to` moves aside
  // to `backup`, then `from` takes its name. An old backup that is still running cannot be
  // dropped, so `to` could not move there: nothing changes and the next install tries again.
  if (exists_no_follow(backup) && !DeleteFileW(backup.c_str())) {
    DeleteFileW(from.c_str());
    return false;
  }
  bool kept = exists_no_follow(to);
  if (kept && !MoveFileExW(to.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(from.c_str());
    return false;
  }
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (kept) MoveFileExW(backup.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    DeleteFileW(from.c_str());
    return false;
  }
  // Fails while the old build still runs from it; left for the next install.
  DeleteFileW(backup.c_str());
  return true;
}

}  // namespace taluvo
