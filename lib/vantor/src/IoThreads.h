// The network I/O threads of one run: one I/O context per thread, each connection on one of
// them for its whole life. A connection's handlers, its reads, its writes and what other
// threads post to it then run on one thread, and no handler ever has to wake another I/O
// thread (one context shared by all of them would hand every read, timer and post from
// thread to thread: about seven context switches per command).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace vantor {

class CIoThreads {
 public:
  explicit CIoThreads(int threads);
  ~CIoThreads();
  CIoThreads(const CIoThreads&) = delete;
  CIoThreads& operator=(const CIoThreads&) = delete;

  // The first context: listeners and the run's own timers; its thread is the one that
  // calls Run.
  boost::asio::io_context& Main() { return *m_Contexts.front(); }
  // The context of the next connection, round robin.
  boost::asio::io_context& Next();

  // Runs every context, one thread each (the caller's thread runs Main), until Stop; every
  // thread started here has ended when it returns.
  void Run();
  // From any thread.
  void Stop();

 private:
  void RunContext(boost::asio::io_context& io);

  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> m_Contexts;
  std::vector<WorkGuard> m_Work;  // a context without connections waits instead of returning
  std::atomic<size_t> m_nNext{0};
};

}  // namespace vantor
