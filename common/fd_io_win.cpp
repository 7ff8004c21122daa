// The Windows calls behind fd_io.h and fd_sys.h. Names are UTF-16 for the wide API.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>

#include "common/fd_io.h"
#include "common/fd_sys.h"
#include "common/wide_win.h"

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

HANDLE create_file(const wchar_t* name, sys::Access access = sys::Access::OwnerOnly) {
  bool owner_only = access == sys::Access::OwnerOnly;
  win32::OwnerOnly security(false);
  if (owner_only && !security.get()) return INVALID_HANDLE_VALUE;
  return CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                     owner_only ? security.get() : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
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

Fd open_for_reading(const fs::path& path) {
  return adopt(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr),
               _O_RDONLY);
}

Fd create_new_file(const fs::path& path) {
  // CREATE_NEW fails on any existing name, a link (even a dangling one) included.
  return adopt(create_file(path.c_str()), 0);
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

namespace sys {

std::optional<fs::path> path_of_utf8(const std::string& text) {
  std::optional<std::wstring> wide = win32::wide_from_utf8(text);
  if (!wide) return std::nullopt;
  return fs::path(std::move(*wide));
}

long read_some(int fd, char* data, std::size_t n) {
  return _read(fd, data, static_cast<unsigned>(std::min(n, kMaxPiece)));
}

long write_some(int fd, const char* data, std::size_t n) {
  return _write(fd, data, static_cast<unsigned>(std::min(n, kMaxPiece)));
}

bool flush_to_disk(int fd) {
  return FlushFileBuffers(handle_of(fd));
}

Fd open_regular_no_follow(const fs::path& path, std::uint64_t& size) {
  // The link itself is opened, never what it points to; a directory does not open at all.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  Fd f = adopt(handle, _O_RDONLY);
  if (!f.valid()) return f;
  // Only a file on a disk: a console, a pipe or a device could block a read or never end.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return Fd();
  size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  return f;
}

Fd open_regular_with_times(const fs::path& path, FileTimes& times) {
  Fd f = open_for_reading(path);
  HANDLE handle = f.valid() ? handle_of(f.get()) : INVALID_HANDLE_VALUE;
  FILETIME accessed, written;
  if (!f.valid() || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileTime(handle, nullptr, &accessed, &written))
    return Fd();
  times.accessed[0] = accessed.dwHighDateTime;
  times.accessed[1] = accessed.dwLowDateTime;
  times.modified[0] = written.dwHighDateTime;
  times.modified[1] = written.dwLowDateTime;
  return f;
}

bool set_times(int fd, const FileTimes& times) {
  FILETIME accessed{static_cast<DWORD>(times.accessed[1]), static_cast<DWORD>(times.accessed[0])};
  FILETIME written{static_cast<DWORD>(times.modified[1]), static_cast<DWORD>(times.modified[0])};
  return SetFileTime(handle_of(fd), nullptr, &accessed, &written);
}

// Windows has no permission bits to carry over: a copy gets the access every program in its
// folder has, as the executable it replaces had, so other users can still run it.
Fd create_unique_file(const std::string& name_template, fs::path& name, Access access) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring made;
  if (!create_unique(name_template, made, [&](const wchar_t* candidate) {
        handle = create_file(candidate, access);
        return handle != INVALID_HANDLE_VALUE;
      }))
    return Fd();
  Fd fd = adopt(handle, 0);
  if (!fd.valid()) DeleteFileW(made.c_str());
  name = fs::path(std::move(made));
  return fd;
}

// Replaces a link by the file, never the file it points to.
bool rename_over(const fs::path& from, const fs::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool remove_name(const fs::path& path) {
  return DeleteFileW(path.c_str());
}

// Every rename here is made with MOVEFILE_WRITE_THROUGH.
void sync_directory_of(const fs::path&) {}

// A running program's file can be renamed but neither replaced nor deleted: an old backup that
// is still running cannot be dropped, so `to` could not move there; the next install tries again.
bool drop_old_backup(const fs::path& backup) {
  return !exists_no_follow(backup) || DeleteFileW(backup.c_str());
}

// `to` moves aside to `backup`, then what is renamed over it takes its name.
Backup keep_as_backup(const fs::path& to, const fs::path& backup) {
  if (!exists_no_follow(to)) return Backup::None;
  return MoveFileExW(to.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH) ? Backup::Kept
                                                                         : Backup::Failed;
}

void give_back(const fs::path& backup, const fs::path& to) {
  MoveFileExW(backup.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
}

}  // namespace sys
}  // namespace taluvo
