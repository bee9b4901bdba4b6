#include "desktop/ServiceFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "core/Config.h"
#include "core/Live.h"
#include "core/MessageCodes.h"
#include "desktop/ProtectedFiles.h"
#include "desktop/StoredFiles.h"
#include "platform/ExePath.h"
#include "platform/DiskSpace.h"
#include "platform/FileReplace.h"
#include "platform/Ini.h"
#include "platform/PathResolve.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool HasDotDotComponent(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// True when `path`, with every existing link followed, stays inside `dir`. Reparse points
// (Windows' links) may not be on the way at all, wherever they lead.
bool ResolvesInside(const std::string& dir, const std::string& path, std::string& resolved) {
  if (platform::PassesReparsePoint(dir, path)) return false;
  const std::string root = platform::ResolveExistingPath(dir);
  if (root.empty()) return false;
  std::string target = platform::ResolvePath(path);
  if (target.empty()) return false;
  std::string rootForm = platform::ComparablePath(root);
  const std::string targetForm = platform::ComparablePath(target);
  if (rootForm.empty() || rootForm.back() != '/') rootForm += '/';
  if (targetForm.compare(0, rootForm.size(), rootForm) != 0) return false;
  resolved = std::move(target);
  return true;
}

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// Size of an open file, or -1. Files of 2 GiB and more cannot travel (32-bit lengths and
// seek positions).
long FileSize(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(f);
  if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return size;
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Compare before writing: true when the stored file already holds exactly `contents`.
bool HoldsSameBytes(const std::string& path, const uint8_t* contents, uint32_t length) {
  if (!IsRegularFile(path)) return false;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  long size = FileSize(f.get());
  if (size < 0 || static_cast<unsigned long>(size) != length) return false;
  std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[length]);
  if (!stored) return false;
  if (std::fread(stored.get(), 1, length, f.get()) != length) return false;
  return std::memcmp(stored.get(), contents, length) == 0;
}

std::string NameFromField(const uint8_t* field) {
  const void* zero = std::memchr(field, 0, kNameFieldSize);
  size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - field) : kNameFieldSize;
  return std::string(reinterpret_cast<const char*>(field), n);
}

// Replies 78, 79 and 80: header (byte 2 = 0) and the name field, to every page.
void SendNameReply(uint16_t code, int byteOrder, std::string_view name) {
  std::vector<uint8_t> reply = wire::NewMessage(code, kNameFieldSize, byteOrder, 0);
  WriteNameField(reply.data() + kHeaderSize, name);
  SendToAll(reply);
}

void LogRefusal(const char* who, std::string_view name, const char* refusal) {
  log_write(kLogError, "%s, refused:%s, %s", who, wire::LogText(name).c_str(), refusal);
}

// False, with a level-0 line naming the refusal, when pages may not `access` the file.
bool MayAccess(const char* who, std::string_view name, const std::string& resolved, FileAccess access) {
  const char* refusal = FileRefusal(platform::ExecutableDir(), name, resolved, access);
  if (!refusal) return true;
  LogRefusal(who, name, refusal);
  return false;
}

// Writes `size` bytes over the file `resolved` unless pages may not store that much there:
// the INI files' bound, the folder quota, the free-space reserve. A refusal is logged at
// level 0.
bool Store(CStoredFiles& stored, std::string_view name, const std::string& resolved, const uint8_t* contents,
           uint32_t size) {
  std::optional<std::string> refusal;
  // The INI files are read whole at every use of a key: pages may make them no larger
  // than the INI layer's bound.
  if (size > platform::kMaxPageIniBytes && IsPageIniFile(resolved))
    refusal = "a configuration file of more than " + std::to_string(platform::kMaxPageIniBytes) + " bytes";
  const std::optional<uint64_t> oldSize = platform::RegularFileSize(resolved);
  if (!refusal) refusal = stored.Refusal(resolved, oldSize, size);
  if (refusal) {
    LogRefusal("CLive::FileSetProc", name, refusal->c_str());
    return false;
  }
  if (!platform::ReplaceFileContents(resolved, contents, size)) return false;
  stored.Replaced(oldSize, size);
  return true;
}

bool MayRead(std::string_view name) {
  std::string path, resolved;
  return !ServiceFilePath(name, path, &resolved) ||  // refused below, by ReadServiceFile
         MayAccess("CLive::FileGetProc", name, resolved, FileAccess::Read);
}

}  // namespace

bool ServiceFilePathIn(const std::string& dir, std::string_view name, std::string& path,
                       std::string* resolved) {
  if (name.empty() || IsSeparator(name.front()) || name.find(':') != std::string_view::npos ||
      HasDotDotComponent(name) || platform::NamesDevice(name))
    return false;
  std::string full = platform::PathInFolder(dir, name);
  if (full.size() > kMaxServicePath) return false;
  std::string target;
  if (!ResolvesInside(dir, full, target)) return false;
  path = std::move(full);
  if (resolved) *resolved = std::move(target);
  return true;
}

bool ServiceFilePath(std::string_view name, std::string& path, std::string* resolved) {
  return ServiceFilePathIn(platform::ExecutableDir(), name, path, resolved);
}

bool ReadServiceFile(std::string_view name, std::vector<uint8_t>& bytes, size_t leading) {
  bytes.clear();
  std::string path;
  // A folder opens like a file here but has no contents to give.
  if (!ServiceFilePath(name, path) || !IsRegularFile(path)) return false;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  long size = FileSize(f.get());
  if (size <= 0 || static_cast<unsigned long>(size) > UINT32_MAX - kNameFieldSize ||
      static_cast<unsigned long>(size) > SIZE_MAX - leading)
    return true;  // opened, nothing to send
  size_t n = static_cast<size_t>(size);
  try {
    bytes.resize(leading + n);
  } catch (const std::bad_alloc&) {
    return true;
  }
  if (std::fread(bytes.data() + leading, 1, n, f.get()) != n) bytes.clear();
  return true;
}

void WriteNameField(uint8_t* field, std::string_view name) {
  size_t n = std::min(name.size(), kNameFieldSize);
  if (n > 0) std::memcpy(field, name.data(), n);  // an absent name has no bytes at all
  std::memset(field + n, 0, kNameFieldSize - n);
}

void CLive::FileGetProc(const Call& c) {
  const int byteOrder = c.byteOrder;
  log_write(kLogInfo, "CLive::FileGetProc, enter.");
  // The name stays in the message: one longer than any path of the folder is refused before
  // anything else is made of it.
  const std::string_view name = wire::RequestText(c.payload);
  // The contents are read straight into the reply: one copy of the file, however many pages.
  std::vector<uint8_t> reply;
  if (!name.empty() && name.size() <= kMaxServicePath && MayRead(name) &&
      ReadServiceFile(name, reply, kHeaderSize + kNameFieldSize) &&
      reply.size() > kHeaderSize + kNameFieldSize) {
    uint32_t length = static_cast<uint32_t>(reply.size() - kHeaderSize);
    wire::PutU16(reply.data(), WS_CMD_FILE_DATA, byteOrder);
    reply[2] = static_cast<uint8_t>(byteOrder == 1 ? 1 : 0);
    reply[3] = 0;
    wire::PutU32(reply.data() + 4, length, byteOrder);
    WriteNameField(reply.data() + kHeaderSize, name);
    SendToAll(reply);
    log_write(kLogInfo, "CLive::FileGetProc, get:%s success", wire::LogText(name).c_str());
    return;
  }
  reply = {};
  SendNameReply(WS_CMD_FILE_GET_FAIL, byteOrder, name);
  log_write(kLogInfo, "CLive::FileGetProc, get:%s fail", wire::LogText(name).c_str());
}

void CLive::FileSetProc(const Call& c) {
  // Kept: a payload no longer than its name field is dropped, without a reply, in the
  // dispatcher's words (CLive::process_message); log readers search for them.
  if (c.payload.size <= kNameFieldSize) {
    log_write(kLogWarning, "CLive::process_message,WS_CMD_FILE_SET message:data length is wrong: %d,must be > 256\n",
              static_cast<int>(c.payload.size));
    return;
  }
  const int byteOrder = c.byteOrder;
  const uint8_t* nameField = c.payload.data;
  const uint8_t* contents = c.payload.data + kNameFieldSize;
  const uint32_t contentsLength = c.payload.size - static_cast<uint32_t>(kNameFieldSize);
  log_write(kLogInfo, "CLive::FileSetProc, enter.");
  std::string name = NameFromField(nameField);
  std::string path, target;
  bool ok = false;
  if (ServiceFilePath(name, path, &target) &&
      MayAccess("CLive::FileSetProc", name, target, FileAccess::Replace)) {
    // Rewriting identical contents would only disturb the file's time stamps.
    ok = HoldsSameBytes(target, contents, contentsLength) ||
         Store(m_StoredFiles, name, target, contents, contentsLength);
  } else {
    path = name;
  }
  SendNameReply(ok ? WS_CMD_FILE_SET_OK : WS_CMD_FILE_SET_FAIL, byteOrder, name);
  log_write(kLogInfo, "CLive::FileSetProc, update:%s ,%s", wire::LogText(path).c_str(), ok ? "success" : "fail");
}
