#pragma once
// An in-memory tree of a folder's files and subfolders (sizes, attributes, times), made by
// scanning a folder or from a list of files, and the copy of such a tree to another folder
// on a thread of its own, in 256 KiB chunks, with cancellation and progress.
//
// The scan and copy threads never call the owner's events themselves: they queue them, and
// ProcessNotifications (called on the owner's thread, for example when the notifier rings)
// fires them there.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {

class TBrowseTree;
struct TUniFindData;

class TFileEntry
{
public:
  // The tree's root: an empty entry.
  static std::unique_ptr<TFileEntry> CreateEmpty(TBrowseTree* tree);
  // An entry a scan found under parent; a folder is scanned at once when auto_scan is set.
  static std::unique_ptr<TFileEntry> Create(TBrowseTree* tree, TFileEntry* parent, const TUniFindData& found,
                                            bool auto_scan);
  // An entry for a full path; DirectFile tells whether it is a file that could be opened.
  static std::unique_ptr<TFileEntry> CreateFromFile(TBrowseTree* tree, const std::string& path,
                                                    TFileEntry* parent);

  int Count() const { return int(children_.size()); }
  TFileEntry* Folders(int index) const { return children_.at(std::size_t(index)).get(); }
  void Append(std::unique_ptr<TFileEntry> child);
  void Clear() { children_.clear(); }

  bool IsDir() const;
  bool IsRoot() const { return Parent == nullptr; }

  std::string FqfileName() const;
  std::string FqDestFileName() const;
  std::string FqAlternateFileName() const;
  std::string FqDestAlternateFileName() const;

  // A file's own size; for a folder or the root the sum below it.
  std::int64_t TotalSize() const;
  // Appends the full source name of every file below, depth first; returns how many.
  int EnumFiles(std::vector<std::string>& list) const;

  void ScanFromHere(bool recursive);
  // Copies the children to their destinations; false when any file failed.
  bool Copy();
  // Copies this file; false when it failed (the destination is then as it was).
  bool CopyToDest();

  TBrowseTree* Tree = nullptr;
  TFileEntry* Parent = nullptr;
  std::uint32_t FileAttributes = 0;
  // Nanoseconds since the epoch. There is no creation time here: the status-change time
  // stands in for it and is never written back.
  std::int64_t CreationTime = 0;
  std::int64_t LastAccessTime = 0;
  std::int64_t LastWriteTime = 0;
  std::int64_t FileSize = 0;
  std::string FileName;
  std::string DestFileName;
  std::string AlternateFileName;
  std::string DestAlternateFileName;
  bool DirectFile = false;

private:
  explicit TFileEntry(TBrowseTree* tree, TFileEntry* parent) : Tree(tree), Parent(parent) {}
  std::vector<std::unique_ptr<TFileEntry>> children_;
};

class TBrowseTree
{
public:
  using TNotify = std::function<void()>;
  // progress: 0..65535.
  using TCopyProgressEvent = std::function<void(int progress, TFileEntry* current)>;

  static constexpr std::size_t kCopyBufferSize = 0x40000;

  TBrowseTree();
  // Cancels a running copy and waits for it (and for a running scan).
  ~TBrowseTree();
  TBrowseTree(const TBrowseTree&) = delete;
  TBrowseTree& operator=(const TBrowseTree&) = delete;

  TFileEntry* Root() const { return root_.get(); }

  // Empties the root and zeroes both counters; nothing else resets them. Does nothing while
  // a scan or copy runs.
  void Clear();
  // Only one scan or copy runs at a time: scanning, loading a list and copying are refused
  // (false) while either runs, until its end has been processed.
  bool Busy() const { return browsing_ || copying_; }
  // Scans folder into the root; false while a scan or copy runs.
  bool BrowseSync(const std::string& folder, bool recursive);
  // Scans folder recursively on a thread; OnBrowseComplete tells the end.
  bool BrowseAsync(const std::string& folder);
  // Appends an entry per file of paths, named "<n> - <name>" for the copy, n its position
  // in the list with as many digits as the largest position; folders and files that
  // cannot be opened are left out. True when one was appended.
  bool LoadFileList(const std::vector<std::string>& paths);
  int BuildfileList(std::vector<std::string>& list) const { return root_->EnumFiles(list); }

  // Copies the tree into destination on a thread; false when there is nothing to copy, a
  // scan or copy runs, or the destination is the source or lies inside it.
  bool CopyAsync(const std::string& destination);
  // Asks a running copy to stop; unless async, waits until it has. False when no copy runs
  // or the stop was already asked.
  bool CancelCopy(bool async);
  // Blocks until the copy thread is done (true), or until timeout_ms (false).
  bool WaitCopyFinished(int timeout_ms);

  // Fires the queued starts, ends and progress on the calling thread.
  void ProcessNotifications();
  // Called on the working thread whenever something is queued.
  void SetNotifier(std::function<void()> notifier);

  bool IsBrowsing() const { return browsing_; }
  bool IsCopying() const { return copying_; }
  TFileEntry* CurrentFile() const { return current_; }
  std::int64_t CopiedBytes() const { return copied_; }
  std::int64_t TotalFileSize() const { return total_; }
  int CopyProgressRefreshInterval = 100;
  // The last copy's result: every file copied.
  bool LastCopySucceeded() const { return copy_ok_; }

  TNotify OnBrowseStart, OnBrowseComplete, OnCopyStart, OnCopyComplete;
  TCopyProgressEvent OnCopyProgress;

private:
  friend class TFileEntry;
  enum class Note
  {
    BrowseComplete,
    CopyComplete,
    Progress,
  };
  void PrepareBrowse(const std::string& folder);
  void Queue(Note note);
  void CopyThread(std::string destination);
  void NoteBytes(std::int64_t bytes);
  bool Terminated() const { return terminate_; }
  void JoinThreads();

  std::unique_ptr<TFileEntry> root_;
  std::vector<char> buffer_;
  std::atomic<bool> browsing_{false};
  std::atomic<bool> copying_{false};
  std::atomic<bool> terminate_{false};
  std::atomic<TFileEntry*> current_{nullptr};
  std::atomic<std::int64_t> copied_{0};
  std::atomic<std::int64_t> total_{0};
  bool copy_ok_ = false;
  std::int64_t last_progress_ms_ = 0;

  std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = true;
  std::deque<Note> notes_;
  bool progress_queued_ = false;
  std::function<void()> notifier_;
  std::thread copy_thread_;
  std::thread browse_thread_;
};

} // namespace qv
