/*
 * Decides whether a page's file may be written, from a running count of stored bytes and from the
 * free space of the disk. The first call to Refusal or to a getter fixes the folder, reads the
 * quota and walks the folder once; later calls use the kept count. Refusal changes no count
 * itself, so the caller reports a finished write through Replaced. Sizes pass through Counted on
 * both paths, which keeps the walk and the later updates in the same measure.
 */
#include "desktop/StoredFiles.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "desktop/ProtectedFiles.h"
#include "platform/DiskSpace.h"
#include "platform/ExePath.h"
#include "platform/Ini.h"
#include "platform/PathResolve.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

namespace {

constexpr const char* kQuotaSection = "Files";
constexpr const char* kQuotaKey = "MAX_STORED_BYTES";

uint64_t Counted(uint64_t size) { return std::max(size, kLeastFileBytes); }
// A missing file counts 0 but an existing empty one 4096, so creating an empty file is growth and
// meets the quota.
uint64_t Counted(std::optional<uint64_t> size) { return size ? Counted(*size) : 0; }

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// A positive decimal size; nothing for anything else (signs, blanks inside, overflow).
std::optional<uint64_t> ParseSize(const std::string& text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently: after
    // 1844674407370955161 a digit 5 still fits (the 64-bit maximum), a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

uint64_t ReadMaxStoredBytes(const std::string& dir) {
  const std::string text = platform::IniReadString(dir + VANTOR_SETTINGS_FILE, kQuotaSection, kQuotaKey);
  if (text.empty()) return kDefaultMaxStoredBytes;
  if (const std::optional<uint64_t> value = ParseSize(text)) return *value;
  log_write(kLogWarning, "CLive::FileSetProc, [%s] %s=%s is not a positive size, %llu used", kQuotaSection, kQuotaKey,
            text.c_str(), static_cast<unsigned long long>(kDefaultMaxStoredBytes));
  return kDefaultMaxStoredBytes;
}

// The files of the folder that command 39 may write. What it refuses by the name or the
// file alone is told here without asking for the file's place; the log's names, which it
// refuses by their place, are asked.
bool PagesMayWrite(const std::string& dir, const platform::FolderFile& file) {
  if (file.runnable || IsProgramName(file.name)) return false;
  const std::string lower = Lower(file.name);
  const size_t slash = lower.find('/');
  // Only the first component decides, in any letter case: "WWW/a.js" is left out, "data/www/a.js"
  // is counted.
  if (slash != std::string::npos) return lower.compare(0, slash, "www") != 0;
  if (lower.rfind("quintar", 0) == 0 && lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".log") == 0)
    return !FileRefusal(dir, file.name, platform::ResolvePath(platform::PathInFolder(dir, file.name)),
                        FileAccess::Replace);
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
}

std::string Bytes(uint64_t n) { return std::to_string(n) + " bytes"; }

}  // namespace

uint64_t FreeSpaceReserve(uint64_t capacity) {
  // Dividing first keeps the product from overflowing. A 1 GiB disk gives about 51 MiB, raised to
  // 64 MiB; a 100 GiB disk gives 5 GiB, lowered to 512 MiB.
  return std::clamp(capacity / 100 * kReservePercent, kLeastReserveBytes, kReserveBytes);
}

CStoredFiles::CStoredFiles(std::string dir) : m_sDir(std::move(dir)) {}

void CStoredFiles::CountOnce() {
  if (m_bCounted) return;
  m_bCounted = true;
  // The folder must be settled before the next steps, which read the settings and walk the files
  // by it.
  if (m_sDir.empty()) m_sDir = platform::ExecutableDir();
  m_nMaxStoredBytes = ReadMaxStoredBytes(m_sDir);
  platform::ForEachFileBelow(m_sDir, [this](const platform::FolderFile& file) {
    if (PagesMayWrite(m_sDir, file)) m_nStoredBytes += Counted(file.size);
  });
  log_write(kLogInfo, "CLive::FileSetProc, pages' files take %llu bytes of %llu", static_cast<unsigned long long>(m_nStoredBytes),
            static_cast<unsigned long long>(m_nMaxStoredBytes));
}

uint64_t CStoredFiles::StoredBytes() {
  CountOnce();
  return m_nStoredBytes;
}

uint64_t CStoredFiles::MaxStoredBytes() {
  CountOnce();
  return m_nMaxStoredBytes;
}

std::optional<std::string> CStoredFiles::Refusal(const std::string& resolved, std::optional<uint64_t> oldSize,
                                                 uint64_t size) {
  CountOnce();
  // A write that makes its file no larger passes the quota even when the folder is over it.
  if (Counted(size) > Counted(oldSize)) {
    // The old size is taken off first, at most down to zero since the count is unsigned. With
    // 20000 stored, replacing 5000 bytes by 10000 gives 25000.
    const uint64_t total = m_nStoredBytes - std::min(m_nStoredBytes, Counted(oldSize)) + Counted(size);
    if (total > m_nMaxStoredBytes)
      return "the folder's files would take " + Bytes(total) + ", more than " + kQuotaKey + " " +
             std::to_string(m_nMaxStoredBytes);
  }
  // The new file is written whole beside the old one before it takes its place.
  if (const platform::Result<platform::DiskSpace> space = platform::FolderDiskSpace(FolderOf(resolved))) {
    const uint64_t reserve = FreeSpaceReserve(space->capacity);
    // A size beyond the available space leaves 0, not a wrapped huge number, and 0 is below every
    // reserve.
    const uint64_t left = space->available > size ? space->available - size : 0;
    if (left < reserve) return Bytes(left) + " would stay free on its disk, less than " + Bytes(reserve);
  }
  return std::nullopt;
}

// Call it after Refusal, with the size the file had before the write. It does not start the count
// itself, and a later first walk would add the new file again.
void CStoredFiles::Replaced(std::optional<uint64_t> oldSize, uint64_t size) {
  m_nStoredBytes = m_nStoredBytes - std::min(m_nStoredBytes, Counted(oldSize)) + Counted(size);
}
