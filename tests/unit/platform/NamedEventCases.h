// What the named event tests of both systems (NamedEventLinuxTest.cpp, NamedEventWinTest.cpp)
// check alike.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/NamedEvent.h"

namespace namedevents {

// A name no other test (or test run) uses, with the characters of the stop event's name;
// `pid` is this process's id.
inline std::string UniqueName(unsigned long pid) {
  static std::atomic<int> counter{0};
  return "###$$$unit test " + std::to_string(pid) + "-" + std::to_string(++counter) + "$$$###";
}

// Two handles of `name` share one manual-reset state, which a handle of another name does
// not; the first handle is given back, reset, for further checks.
inline std::unique_ptr<platform::INamedEvent> ExpectHandlesOfOneNameShareTheState(const std::string& name) {
  auto a = platform::INamedEvent::CreateOrOpen(name);
  auto b = platform::INamedEvent::CreateOrOpen(name);
  auto other = platform::INamedEvent::CreateOrOpen(name + "x");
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
