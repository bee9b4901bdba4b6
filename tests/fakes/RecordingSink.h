// A sink that records the manager's reports as lines ("status 4", "resolution 14335 8191",
// "point 1 2 3" for pressure x y) and lets a test wait for them from another thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "pen/RobotInputCallback.h"

class RecordingSink final : public IRobotInputCallback {
 public:
  void OnStatus(int status) override { Add("status " + std::to_string(status)); }
  void OnResolution(int width, int height) override {
    Add("resolution " + std::to_string(width) + " " + std::to_string(height));
  }
  void OnPoint(RobotPoint p) override {
    Add("point " + std::to_string(p.pressure) + " " + std::to_string(p.x) + " " + std::to_string(p.y));
  }

  std::vector<std::string> Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }
  // Waits (at most a generous failure limit) until a report after the first `from` equals `line`.
  std::vector<std::string> WaitForLine(size_t from, const std::string& line) {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(m_calls.begin() + static_cast<long>(std::min(from, m_calls.size())), m_calls.end(), line) !=
             m_calls.end();
    });
    return m_calls;
  }
  // Waits (at most a generous failure limit) until `n` reports have arrived.
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_calls.size() >= n; });
    return m_calls;
  }

 private:
  void Add(std::string s) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(s));
    m_cv.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_calls;
};
