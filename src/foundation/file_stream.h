#pragma once
// The byte-stream base of the program (64-bit positions) and the plain file stream.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

enum TSeekOrigin : int
{
  soBeginning = 0,
  soCurrent = 1,
  soEnd = 2,
};

class EStreamError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError
{
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError
{
public:
  using EStreamError::EStreamError;
};

class TStream
{
public:
  virtual ~TStream() = default;

  // Bytes actually transferred; a short count is how a stream reports that it could not go on.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // The new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t GetSize();
  // False when the size could not be set.
  virtual bool SetSize(std::int64_t new_size) = 0;

  std::int64_t Size() { return GetSize(); }
  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, soBeginning); }

  // Why the last write came up short ("File "x" cannot be written: No space left on
  // device"); empty when the stream cannot tell.
  virtual std::string WriteFailure() const { return {}; }

  // All or nothing: raise EReadError / EWriteError when fewer bytes moved; a write error
  // carries the stream's WriteFailure when it has one.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes from source's position (count 0: the whole source from its start).
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// Access, creation and sharing words of the create-file call that the callers pass.
enum : std::uint32_t
{
  GENERIC_READ = 0x80000000u,
  GENERIC_WRITE = 0x40000000u,
  FILE_SHARE_READ = 0x1,
  FILE_SHARE_WRITE = 0x2,
  FILE_SHARE_DELETE = 0x4,
};
enum : std::uint32_t
{
  CREATE_NEW = 1,
  CREATE_ALWAYS = 2,
  OPEN_EXISTING = 3,
  OPEN_ALWAYS = 4,
  TRUNCATE_EXISTING = 5,
};

// A file opened like the create-file call. Constructors never raise: a failed open leaves
// Opened() false, and every operation of such a stream fails softly (0 bytes, false).
// Sharing modes have no effect on this system.
class TQelFileStream : public TStream
{
public:
  TQelFileStream(std::string_view filename, bool DoForceDirectories, std::uint32_t dwDesiredAccess,
                 std::uint32_t dwShareMode, std::uint32_t dwCreationDisposition);
  ~TQelFileStream() override;
  TQelFileStream(const TQelFileStream&) = delete;
  TQelFileStream& operator=(const TQelFileStream&) = delete;

  // Existing file, read access.
  static TQelFileStream Create_to_read(std::string_view filename);
  // Opened as it is or created (with missing folders), read and write access. An existing
  // file is not emptied: a writer that wants a fresh file sets the size itself.
  static TQelFileStream Create_to_write(std::string_view filename);

  TQelFileStream(TQelFileStream&& other) noexcept;

  bool Opened() const { return FHandle >= 0; }
  int Handle() const { return FHandle; }
  // errno of the failed open, 0 when opened.
  int OpenError() const { return FOpenError; }
  const std::string& Path() const { return FPath; } // folder without trailing '/'
  const std::string& Name() const { return FName; } // file name without folder
  std::string FileName() const;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override;
  // Sets the end of the file and leaves the position there.
  bool SetSize(std::int64_t new_size) override;
  std::string WriteFailure() const override;

private:
  int FHandle = -1;
  int FOpenError = 0;
  int FWriteError = 0; // errno of the last failed write
  std::string FPath;
  std::string FName;
};

} // namespace qv
