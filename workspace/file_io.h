// Whole-file reads and safe rewrites. Helpers print nothing: they return the value, or
// nothing plus the reason in `why`, and the calling operation reports it. Permission bits
// and times are kept where the storage allows it; where it refuses them (shared storage on
// a phone), the file keeps what the storage gives it and the write still succeeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/fd.h"

// Every reader here opens only regular files (links followed): a FIFO, a device or a
// socket is refused before it is opened, so that nothing waits for a writer or reads
// bytes without end.

// The whole content of `path` as raw bytes.
[[nodiscard]] std::optional<std::string> read_file_bytes(const std::string& path, std::string& why);

// The number of lines of the UTF-8 text file `path` (LF, CR LF and a lone CR each end
// one; a last line without a break counts), read through a fixed buffer, so that a file
// of any size takes the same memory. Nothing, with the reason, when it cannot be read or
// is not well-formed UTF-8.
[[nodiscard]] std::optional<std::size_t> count_text_lines(const std::string& path,
                                                          std::string& why);

// How the content of a file compares with the bytes it should hold.
enum class FileMatch { SAME, DIFFERENT, SHORTER };

// Compares the content of `path` with `bytes`, reading through a fixed buffer: SHORTER
// when the file holds only a start of them. Nothing, with the reason, when it cannot be read.
[[nodiscard]] std::optional<FileMatch> compare_file(const std::string& path, std::string_view bytes,
                                                    std::string& why);

// A file read piece by piece.
class InputFile {
 public:
  // Opens `path`. When that fails, or `path` is no regular file, is_open() is false and
  // `why` says why.
  InputFile(const std::string& path, std::string& why);

  bool is_open() const { return fd_.get() >= 0; }

  // The size of the file when it was opened.
  std::size_t size_hint() const { return size_hint_; }

  // Reads up to `room` bytes into `into`: how many, 0 at the end of the file, or nothing,
  // with the reason in `why`, on failure.
  [[nodiscard]] std::optional<std::size_t> read(char* into, std::size_t room, std::string& why);

  // Goes back to the start of the file; false, with the reason in `why`, on failure.
  [[nodiscard]] bool rewind(std::string& why);

 private:
  std::string path_;
  std::size_t size_hint_ = 0;  // set while fd_ is opened
  Fd fd_;
};

// Where bytes go, one piece after the other.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void append(std::string_view bytes) = 0;
};

// A sink that keeps the bytes in memory.
class StringSink : public ByteSink {
 public:
  void append(std::string_view bytes) override { text.append(bytes); }

  std::string text;
};

// How a new file takes its place. DURABLE: its content is synced before the rename, so
// that after a power cut the name holds the old content or the new. WHOLE: temporary and
// rename only, for scratch files that every run rebuilds and that nothing reads after a
// crash: a crash never leaves part of a file under the name, though a power cut may lose
// the content.
enum class Durability { DURABLE, WHOLE };

// Replaces the content of `path` with `bytes` through a temporary file in the same
// folder, synced, read back and renamed over `path`, so that a failure at any point
// leaves the previous content in place. An existing file keeps its permission bits; a
// new one gets 0666 less the umask. A link is kept: the file it points to gets the
// content. The temporary is removed on every failure.
[[nodiscard]] bool write_file_atomically(const std::string& path, std::string_view bytes,
                                         std::string& why);

// Replaces the content of `path` as write_file_atomically does, with the bytes that
// `fill` appends to its sink. They go out through a buffer of fixed size, so the content
// is never held whole; `fill` returns false, with the reason in `why`, to give up. Before
// the temporary takes the place of `path`, it is read back and checked against what was
// appended: its length, and a 64-bit digest taken on the way out.
[[nodiscard]] bool write_file_streamed(const std::string& path,
                                       const std::function<bool(ByteSink& out, std::string& why)>& fill,
                                       std::string& why);

// Replaces `path` as write_file_streamed does, except that a link at `path` is replaced by
// a file of its own instead of writing through it: the file it points to stays as it is.
[[nodiscard]] bool write_own_file_streamed(const std::string& path,
                                           const std::function<bool(ByteSink& out, std::string& why)>& fill,
                                           std::string& why);

// Writes `path` as write_own_file_streamed does (read back and checked), but WHOLE: not
// synced. With `also_to`, that file gets the same content before `path` does: a second
// name of the new file where the storage links files, else a copy of it (a failure there
// leaves `path` as it was, and `also_to` as it was).
[[nodiscard]] bool write_scratch_file_streamed(const std::string& path, const std::string& also_to,
                                               const std::function<bool(ByteSink& out, std::string& why)>& fill,
                                               std::string& why);

// The size and the StreamDigest of a file's bytes.
struct FileDigest {
  std::uint64_t size = 0;
  std::uint64_t digest = 0;

  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

// Copies `from` to `to` with its content, permission bits and access and modification
// times, replacing any file at `to` in one rename: a failed copy leaves `to` as it was.
// With `read`, it gets the size and digest of the bytes copied, taken on the same read;
// `before_in_place` is called with them once the content is written, before the copy
// takes the name `to`.
[[nodiscard]] bool copy_file_with_metadata(const std::string& from, const std::string& to,
                                           std::string& why, FileDigest* read = nullptr,
                                           const std::function<void(const FileDigest&)>& before_in_place = {},
                                           Durability durability = Durability::DURABLE);

// copy_file_with_metadata for a file of any size (a PAK), as cheaply as the system allows:
// the source is mapped a window at a time for the digest, and the kernel copies the same
// bytes to the temporary (where it cannot, the mapped bytes are written; where the file
// cannot be mapped, it is read). `progress`, when given, is called after each window with
// the bytes copied and the size the file had when opened. The copy is synced.
[[nodiscard]] bool copy_large_file(const std::string& from, const std::string& to, std::string& why,
                                   FileDigest* read = nullptr,
                                   const std::function<void(const FileDigest&)>& before_in_place = {},
                                   const std::function<void(std::uint64_t copied, std::uint64_t size)>& progress = {});

// Gives `to` the content of the file `from`, WHOLE: a hard link to it, taking the place of
// any file at `to` in one rename, where the storage links files (the two names then share
// one file: a rewrite of either must replace it, never write into it); a copy with
// copy_file_with_metadata where it does not (shared storage, another file system).
[[nodiscard]] bool link_or_copy_whole(const std::string& from, const std::string& to, std::string& why);

// The size and digest of the file `path`, read through a fixed buffer. Nothing, with the
// reason, when it cannot be read.
[[nodiscard]] std::optional<FileDigest> digest_of_file(const std::string& path, std::string& why);

// The file that `path` names: the file a symbolic link at `path` leads to (every link
// resolved), or `path` itself when it is no link or the link leads nowhere.
[[nodiscard]] std::string file_named_by(const std::string& path);

// Compares the content of the file `path` with that of the file `other`, both read through
// fixed buffers: SHORTER when `path` holds only a start of `other`. Nothing, with the
// reason, when one cannot be read.
[[nodiscard]] std::optional<FileMatch> compare_files(const std::string& path, const std::string& other,
                                                     std::string& why);

// Syncs the folder `folder`, so that the renames and removals done in it last through a
// power cut. True also where the storage refuses to sync a folder (it gives no other way);
// false, with the reason, when the folder cannot be opened or the sync fails.
[[nodiscard]] bool sync_folder(const std::string& folder, std::string& why);

// Makes what was written to the file `path` durable: its bytes (fsync), then its name in
// its folder (a tool may have renamed a new file into place). Its size and digest, read on
// the way; nothing, with the reason, when it cannot be read or synced.
[[nodiscard]] std::optional<FileDigest> sync_file(const std::string& path, std::string& why);

// `start`, `name` and `end` joined into one file name. Where that would pass NAME_MAX
// bytes, `name` is cut at a character border and "~" and 16 hex digits of its hash added,
// so that the same name always gives the same shortened form.
[[nodiscard]] std::string fitting_name(std::string_view start, std::string_view name, std::string_view end);

// True when `name` ends as a name that fitting_name shortened does ("~" and 16 lowercase
// hex digits), so that the full name cannot be told from it.
[[nodiscard]] bool is_shortened_name(std::string_view name);

// The temporaries that the two writes above create (and that a run killed at a write
// leaves behind) are named ".{stem}.rosekit-tmp-" and six ASCII letters or digits, where
// the stem is the name of the file they were to replace, shortened by fitting_name where
// it is long. Names of any other form, such as the "{name}.tmpXXXXXX" of earlier
// versions, are never taken for one.
[[nodiscard]] std::string temporary_stem_for(std::string_view name);

// When `name` is that of such a temporary: its stem.
[[nodiscard]] std::optional<std::string_view> temporary_name_stem(std::string_view name);

// True when `text` holds ASCII letters and digits only.
[[nodiscard]] bool is_letters_and_digits(std::string_view text);
