// A folder on storage like a phone's shared storage (/storage/emulated/0): it refuses
// permission, owner and group changes and extended attributes, and runs no programs. It
// is a FUSE mount of bindfs over a backing folder beside it.
#pragma once

#include <string>

#include <sys/types.h>

// While it lives, `folder` is such a mount. Tests use it as
//   SharedStorageMount storage(t.dir_.workspace());
//   if (!storage.mounted()) GTEST_SKIP() << storage.why_not();
class SharedStorageMount {
 public:
  // Moves `folder` (created when missing) to "<folder>.backing" beside it and mounts that
  // at `folder`, so that what `folder` held is seen through the mount. Where FUSE cannot be
  // mounted (no /dev/fuse, no bindfs, no right to mount), `folder` stays as it was and
  // why_not() says why.
  explicit SharedStorageMount(const std::string& folder);
  // Unmounts (fusermount3 -u, fusermount -u or umount; at last lazily), also after a
  // failed assertion, and moves the backing folder back to `folder`. Should the test
  // process die instead, bindfs is sent SIGTERM and unmounts by itself.
  ~SharedStorageMount();
  SharedStorageMount(const SharedStorageMount&) = delete;
  SharedStorageMount& operator=(const SharedStorageMount&) = delete;

  bool mounted() const { return bindfs_ > 0; }
  const std::string& why_not() const { return why_not_; }

 private:
  bool is_mount_point() const;

  std::string folder_;
  std::string backing_;
  pid_t bindfs_ = -1;
  std::string why_not_;
};
