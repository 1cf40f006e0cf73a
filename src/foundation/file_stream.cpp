#include "foundation/file_stream.h"

#include "foundation/log.h"
#include "platform/file_replace.h"
#include "platform/folder_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

std::int64_t TStream::GetSize()
{
  const std::int64_t position = Seek(0, soCurrent);
  const std::int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
  if (count > 0 && Write(buffer, count) != count) {
    const std::string why = WriteFailure();
    throw EWriteError(why.empty() ? "Stream write error" : why);
  }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count)
{
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<char> buffer(
      static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(count, 1), 1 << 20)));
  const std::int64_t total = count;
  while (count > 0) {
    const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(buffer.size()));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= n;
  }
  return total;
}

TQelFileStream::TQelFileStream(std::string_view filename, bool DoForceDirectories,
                               std::uint32_t dwDesiredAccess, std::uint32_t /*dwShareMode*/,
                               std::uint32_t dwCreationDisposition)
{
  const std::string name(filename);
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) {
    FName = name;
  } else {
    FPath = name.substr(0, slash);
    FName = name.substr(slash + 1);
  }
  if (DoForceDirectories && !FPath.empty()) {
    // A replaced output folder gets nothing made below the link now at its place.
    if (!MayMakeOutputFolders(FPath)) {
      FOpenError = ESTALE;
      return;
    }
    std::error_code ec;
    fs::create_directories(FPath, ec);
  }

  int flags = O_CLOEXEC;
  const bool want_read = dwDesiredAccess & GENERIC_READ;
  const bool want_write = dwDesiredAccess & GENERIC_WRITE;
  if (want_read && want_write)
    flags |= O_RDWR;
  else if (want_write)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  switch (dwCreationDisposition) {
  case CREATE_NEW:
    flags |= O_CREAT | O_EXCL;
    break;
  case CREATE_ALWAYS:
    flags |= O_CREAT | O_TRUNC;
    break;
  case OPEN_EXISTING:
    break;
  case OPEN_ALWAYS:
    flags |= O_CREAT;
    break;
  case TRUNCATE_EXISTING:
    flags |= O_TRUNC;
    break;
  default:
    FOpenError = EINVAL;
    return;
  }
  if (name.empty()) {
    FOpenError = ENOENT;
    return;
  }
  FHandle = OpenOutputPath(name, flags, 0644);
  if (FHandle < 0) {
    FOpenError = errno;
    return;
  }
  // A folder opens fine for reading but is no file.
  struct stat st
  {
  };
  if (fstat(FHandle, &st) != 0 || S_ISDIR(st.st_mode)) {
    FOpenError = EISDIR;
    ::close(FHandle);
    FHandle = -1;
  }
}

TQelFileStream::TQelFileStream(TQelFileStream&& other) noexcept
    : FHandle(std::exchange(other.FHandle, -1)), FOpenError(other.FOpenError), FPath(std::move(other.FPath)),
      FName(std::move(other.FName))
{
}

TQelFileStream::~TQelFileStream()
{
  if (FHandle >= 0) ::close(FHandle);
}

TQelFileStream TQelFileStream::Create_to_read(std::string_view filename)
{
  return TQelFileStream(filename, false, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

TQelFileStream TQelFileStream::Create_to_write(std::string_view filename)
{
  return TQelFileStream(filename, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
}

std::string TQelFileStream::FileName() const
{
  return FPath.empty() ? FName : FPath + "/" + FName;
}

std::int64_t TQelFileStream::Read(void* buffer, std::int64_t count)
{
  if (FHandle < 0 || count <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::read(FHandle, out + done, static_cast<std::size_t>(std::min<std::int64_t>(count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

namespace {

// Writes count bytes of in at offset through fd; the number written, with err set on failure.
std::int64_t WriteAt(int fd, const char* in, std::int64_t count, std::int64_t offset, int& err)
{
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd, in + done, std::size_t(std::min<std::int64_t>(count - done, 1 << 30)),
                               off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// Writes count bytes of in at offset (inside the file open as handle) through a descriptor
// opened for them alone, and leaves handle's position after them; -1 when no such descriptor
// can be had.
std::int64_t WriteInside(int handle, const char* in, std::int64_t count, std::int64_t offset, int& err)
{
  const int fd = ReopenForWriting(handle);
  if (fd < 0) return -1;
  const std::int64_t done = WriteAt(fd, in, count, offset, err);
  // A driver may report a write it could not keep only as the descriptor goes.
  if (::close(fd) != 0 && errno != EINTR && done == count) {
    err = errno;
    return 0;
  }
  if (done > 0) ::lseek(handle, offset + done, SEEK_SET);
  return done;
}

} // namespace

std::int64_t TQelFileStream::Write(const void* buffer, std::int64_t count)
{
  if (FHandle < 0 || count <= 0) return 0;
  const auto* in = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  FWriteError = 0;
  // Bytes that land inside what the file holds already (a header filled in once what follows
  // it is written) go through a descriptor of their own, closed once they are written: the
  // one the file grows through then only ever appends. FAT through FUSE keeps the end of a file
  // per descriptor, and one written behind its end and then extended loses clusters or refuses
  // every later write (EPERM).
  const off_t at = ::lseek(FHandle, 0, SEEK_CUR);
  struct stat st
  {
  };
  if (at >= 0 && ::fstat(FHandle, &st) == 0 && S_ISREG(st.st_mode) && at < st.st_size &&
      !(::fcntl(FHandle, F_GETFL) & O_APPEND)) {
    const std::int64_t inside = std::min<std::int64_t>(count, st.st_size - at);
    if (const std::int64_t put = WriteInside(FHandle, in, inside, at, FWriteError); put >= 0) {
      if (put < inside) return put;
      done = inside;
    }
  }
  while (done < count) {
    const ssize_t n =
        ::write(FHandle, in + done, static_cast<std::size_t>(std::min<std::int64_t>(count - done, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FWriteError = errno;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::string TQelFileStream::WriteFailure() const
{
  const std::string name = FileName();
  if (FHandle < 0 && FOpenError != 0)
    return SafeFormat(LocalisedText("File \"%s\" cannot be written: %s"),
                      {name, std::generic_category().message(FOpenError)});
  if (FWriteError == EFBIG && FileSizeLimit() >= 0)
    return SafeFormat(
        LocalisedText("File \"%s\" cannot be written: %s (the file-size limit of this process is %s bytes)"),
        {name, std::generic_category().message(FWriteError), std::to_string(FileSizeLimit())});
  if (FWriteError != 0)
    return SafeFormat(LocalisedText("File \"%s\" cannot be written: %s"),
                      {name, std::generic_category().message(FWriteError)});
  return SafeFormat(LocalisedText("File \"%s\" cannot be written"), {name});
}

std::int64_t TQelFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
  if (FHandle < 0) return -1;
  int whence = SEEK_SET;
  if (origin == soCurrent) whence = SEEK_CUR;
  if (origin == soEnd) whence = SEEK_END;
  return ::lseek(FHandle, offset, whence);
}

std::int64_t TQelFileStream::GetSize()
{
  if (FHandle < 0) return 0;
  struct stat st
  {
  };
  if (fstat(FHandle, &st) != 0) return 0;
  return st.st_size;
}

bool TQelFileStream::SetSize(std::int64_t new_size)
{
  if (FHandle < 0 || new_size < 0) return false;
  if (::lseek(FHandle, new_size, SEEK_SET) < 0) return false;
  int rc;
  do {
    rc = ::ftruncate(FHandle, new_size);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

} // namespace qv
