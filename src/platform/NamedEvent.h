// A cross-process, manual-reset, named event, scoped to the current user.
//
// It exists while any process holds it open: a second process opening the same name gets
// the same event (and its signalled state); once every holder has closed it, the next
// open starts a fresh, unsignalled event. Other users can neither open nor signal it, nor
// take its name before it exists: on Linux it lives in a place only its user can create
// names in, found from the user id alone, so every process of the user agrees on it
// whatever its environment; on Windows it is the session's named event, open to this user
// alone, and one of that name owned by another user is refused.
#pragma once

#include <memory>
#include <string>

#include "platform/Result.h"

namespace platform {

class INamedEvent {
 public:
  using Opened = Result<std::unique_ptr<INamedEvent>>;  // never a null event

  virtual ~INamedEvent() = default;

  // Opens the event, creating it when no process holds it. On failure the error's text
  // tells what was refused or failed.
  static Opened CreateOrOpen(const std::string& name);
  // Opens the event only when some process holds it. Fails with kind NotFound (and no text)
  // when none does, and otherwise when its place cannot be used (the text tells why).
  static Opened OpenExisting(const std::string& name);

  virtual void Set() = 0;
  virtual void Reset() = 0;
  // True when the event is (or becomes) signalled within `timeoutMs` milliseconds.
  virtual bool Wait(int timeoutMs) = 0;
};

}  // namespace platform
