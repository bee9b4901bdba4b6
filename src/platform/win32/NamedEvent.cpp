// The named manual-reset event of Windows (CreateEventA / OpenEventA) under its plain name,
// which puts it in the session's own namespace ("Local\"), as every process of the session
// that names it finds it. Its security descriptor grants every access to the current user
// and none to anyone else (one ACCESS_ALLOWED_ACE for the process token's user), and the
// handle is not inherited: a long-lived child would otherwise keep the event, and a stop
// request in it, alive for every later instance. An event of that name that another user
// owns is refused: its owner could signal or reset it at will.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <vector>

#include "platform/NamedEvent.h"
#include "platform/win32/SystemMessage.h"

namespace platform {
namespace {

struct HandleClose {
  void operator()(HANDLE h) const {
    if (h) ::CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleClose>;

// The process token's user and default owner, copied out of the token.
struct Identity {
  std::vector<BYTE> user;
  std::vector<BYTE> owner;
  PSID User() { return user.data(); }
  PSID Owner() { return owner.data(); }
};

bool TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::vector<BYTE>& sid) {
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size == 0 || !::GetTokenInformation(token, kind, info.data(), size, &size)) return false;
  PSID found = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
  sid.resize(::GetLengthSid(found));
  return ::CopySid(static_cast<DWORD>(sid.size()), sid.data(), found) != FALSE;
}

bool CurrentIdentity(Identity& id, std::string* why) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    *why = "cannot read the process token: " + win32::ErrorText(::GetLastError());
    return false;
  }
  Handle token(raw);
  if (!TokenSid(raw, TokenUser, id.user) || !TokenSid(raw, TokenOwner, id.owner)) {
    *why = "cannot read the user of the process token: " + win32::ErrorText(::GetLastError());
    return false;
  }
  return true;
}

// A security descriptor whose DACL holds one entry: every access for `user`.
class CUserOnly {
 public:
  bool Build(PSID user, std::string* why) {
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(user);
    m_Acl.resize(aclSize);
    PACL acl = reinterpret_cast<PACL>(m_Acl.data());
    if (!::InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, EVENT_ALL_ACCESS, user) ||
        !::InitializeSecurityDescriptor(&m_stDescriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&m_stDescriptor, TRUE, acl, FALSE)) {
      *why = "cannot build the event's security descriptor: " + win32::ErrorText(::GetLastError());
      return false;
    }
    m_stAttributes.nLength = sizeof m_stAttributes;
    m_stAttributes.lpSecurityDescriptor = &m_stDescriptor;
    m_stAttributes.bInheritHandle = FALSE;
    return true;
  }
  SECURITY_ATTRIBUTES* Attributes() { return &m_stAttributes; }

 private:
  std::vector<BYTE> m_Acl;
  SECURITY_DESCRIPTOR m_stDescriptor{};
  SECURITY_ATTRIBUTES m_stAttributes{};
};

// False when the event's owner is another user than this one (and than the owner this
// user's objects get, such as the administrators of an elevated process).
bool OwnedByUs(HANDLE event, Identity& id, const std::string& name, std::string* why) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD err = ::GetSecurityInfo(event, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                      nullptr, nullptr, &sd);
  if (err != ERROR_SUCCESS) {
    *why = "cannot read the owner of the event " + name + ": " + win32::ErrorText(err);
    return false;
  }
  // No owner at all (Wine records none) tells nothing against the event.
  const bool ours = !owner || ::EqualSid(owner, id.User()) || ::EqualSid(owner, id.Owner());
  ::LocalFree(sd);
  if (!ours) *why = "the event " + name + " belongs to another user";
  return ours;
}

class CWinEvent final : public INamedEvent {
 public:
  explicit CWinEvent(Handle event) : m_hEvent(std::move(event)) {}

  void Set() override { ::SetEvent(m_hEvent.get()); }
  void Reset() override { ::ResetEvent(m_hEvent.get()); }
  bool Wait(int timeoutMs) override {
    const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    return ::WaitForSingleObject(m_hEvent.get(), limit) == WAIT_OBJECT_0;
  }

 private:
  Handle m_hEvent;
};

constexpr DWORD kAccess = EVENT_MODIFY_STATE | SYNCHRONIZE | READ_CONTROL;

std::unique_ptr<INamedEvent> Open(const std::string& name, bool create, std::string* why) {
  Identity id;
  if (!CurrentIdentity(id, why)) return nullptr;
  Handle event;
  if (create) {
    CUserOnly security;
    if (!security.Build(id.User(), why)) return nullptr;
    // Manual reset, not signalled when new.
    event.reset(::CreateEventA(security.Attributes(), TRUE, FALSE, name.c_str()));
  } else {
    event.reset(::OpenEventA(kAccess, FALSE, name.c_str()));
  }
  if (!event) {
    const DWORD err = ::GetLastError();
    if (!create && err == ERROR_FILE_NOT_FOUND) return nullptr;  // nobody holds it
    if (err == ERROR_ACCESS_DENIED)
      *why = "the event " + name + " exists and this user may not open it";
    else if (err == ERROR_INVALID_HANDLE)
      *why = "the name " + name + " belongs to an object that is no event";
    else
      *why = "cannot open the event " + name + ": " + win32::ErrorText(err);
    return nullptr;
  }
  if (!OwnedByUs(event.get(), id, name, why)) return nullptr;
  return std::make_unique<CWinEvent>(std::move(event));
}

INamedEvent::Opened OpenEvent(const std::string& name, bool create) {
  std::string reason;
  if (auto event = Open(name, create, &reason)) return event;
  // Without a reason, nothing failed: no process holds the event.
  return Error{reason.empty() ? Error::Kind::NotFound : Error::Kind::Failed, 0, reason};
}

}  // namespace

INamedEvent::Opened INamedEvent::CreateOrOpen(const std::string& name) { return OpenEvent(name, true); }

INamedEvent::Opened INamedEvent::OpenExisting(const std::string& name) { return OpenEvent(name, false); }

}  // namespace platform
