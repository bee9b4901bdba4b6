// What pages store in the service folder through file set (command 39), held to the folder
// quota ([Files] MAX_STORED_BYTES of security.ini) and to a free-space reserve on its disk.
//
// The stored bytes are the sizes of the regular files below the folder, but for the
// service's own that command 39 refuses to replace by their name or kind (program files by
// extension or run permission, the log and its rotated copies, www/): every file a page
// may write is among them, and the few small ones it may not (security.ini, a certificate)
// are too. Links are not followed: a link inside leads to a file that is counted itself.
// Each file counts as at least 4 KiB, the least a file system gives it, so that many small
// files cannot pass the quota's bytes on the disk. The folder is counted at the first file
// set; each write made then keeps the count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

constexpr uint64_t kDefaultMaxStoredBytes = 1ull << 30;
constexpr uint64_t kLeastFileBytes = 4096;
// A write must leave 5 % of its disk free, but never more than 512 MiB (5 % of a large disk
// would refuse writes on a disk with room to spare) and never less than 64 MiB (room for the
// log's four files of 10 MiB and the settings, on a small disk).
constexpr uint64_t kReserveBytes = 512ull << 20;
constexpr uint64_t kLeastReserveBytes = 64ull << 20;
constexpr uint64_t kReservePercent = 5;

// The free space a write must leave on a disk of `capacity` bytes.
uint64_t FreeSpaceReserve(uint64_t capacity);

// Not thread-safe: command 39's handler runs on one thread at a time.
class CStoredFiles {
 public:
  // `dir`: the service folder, ending in a separator; "" for the executable's folder.
  explicit CStoredFiles(std::string dir = {});

  // Why `size` bytes may not replace the file `resolved` (whose size is now `oldSize`,
  // nothing when it does not exist); nothing when they may. The text names the refusal for
  // the log.
  std::optional<std::string> Refusal(const std::string& resolved, std::optional<uint64_t> oldSize, uint64_t size);

  // The write Refusal allowed was made.
  void Replaced(std::optional<uint64_t> oldSize, uint64_t size);

  uint64_t StoredBytes();
  uint64_t MaxStoredBytes();

 private:
  void CountOnce();

  std::string m_sDir;
  bool m_bCounted = false;
  uint64_t m_nStoredBytes = 0;
  uint64_t m_nMaxStoredBytes = kDefaultMaxStoredBytes;
};
