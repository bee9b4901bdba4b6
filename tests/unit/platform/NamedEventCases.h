// What the named event tests of both systems (NamedEventLinuxTest.cpp, NamedEventWinTest.cpp)
// check alike.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/NamedEvent.h"

namespace namedevents {

// A name no other test (or test run) uses, with the characters of the stop event's name;
// `pid` is this process's id.
inline std::string UniqueName(unsigned long pid) {
  static std::atomic<int> counter{0};
  return "###$$$unit test " + std::to_string(pid) + "-" + std::to_string(++counter) + "$$$###";
}

using Event = std::unique_ptr<platform::INamedEvent>;

// The opened event; null when it could not be opened, the error's text then in `why` (when
// given), which a refusal never leaves empty.
inline Event Held(platform::INamedEvent::Opened opened, std::string* why = nullptr) {
  if (opened) {
    EXPECT_NE(*opened, nullptr);
    return std::move(*opened);
  }
  const platform::Error& error = opened.Why();
  EXPECT_EQ(error.kind == platform::Error::Kind::NotFound, error.text.empty()) << error.text;
  if (why) *why = error.text;
  return nullptr;
}

inline Event CreateOrOpen(const std::string& name, std::string* why = nullptr) {
  return Held(platform::INamedEvent::CreateOrOpen(name), why);
}

inline Event OpenExisting(const std::string& name, std::string* why = nullptr) {
  return Held(platform::INamedEvent::OpenExisting(name), why);
}

// True when no process holds the event `name`: OpenExisting finds nothing, and that is no
// failure.
inline bool NoneHolds(const std::string& name) {
  const platform::INamedEvent::Opened opened = platform::INamedEvent::OpenExisting(name);
  return !opened && opened.Why().kind == platform::Error::Kind::NotFound && opened.Why().text.empty();
}

// Two handles of `name` share one manual-reset state, which a handle of another name does
// not; the first handle is given back, reset, for further checks.
inline Event ExpectHandlesOfOneNameShareTheState(const std::string& name) {
  auto a = CreateOrOpen(name);
  auto b = CreateOrOpen(name);
  auto other = CreateOrOpen(name + "x");
  EXPECT_TRUE(a && b && other);
  if (!a || !b || !other) return nullptr;
  EXPECT_FALSE(b->Wait(0));
  a->Set();
  EXPECT_TRUE(b->Wait(0));
  EXPECT_TRUE(b->Wait(0));  // manual reset: stays signalled
  EXPECT_FALSE(other->Wait(0));
  b->Reset();
  EXPECT_FALSE(a->Wait(0));
  return a;
}

}  // namespace namedevents
