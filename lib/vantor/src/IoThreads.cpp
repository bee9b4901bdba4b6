/*
 * Runs one I/O context per thread, and keeps each thread in its loop until Stop.
 */
#include "IoThreads.h"

#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "quillet/quillet.h"

namespace vantor {

namespace net = boost::asio;

// Needs at least one thread: Main takes the first context and Next divides by their number.
CIoThreads::CIoThreads(int threads) {
  for (int i = 0; i < threads; ++i) {
    // One thread per context: Asio then takes no care of other threads waiting on it.
    m_Contexts.push_back(std::make_unique<net::io_context>(1));
    m_Work.push_back(net::make_work_guard(*m_Contexts.back()));
  }
}

CIoThreads::~CIoThreads() = default;

net::io_context& CIoThreads::Next() { return *m_Contexts[m_nNext.fetch_add(1) % m_Contexts.size()]; }

// Helpers start at index 1, as the caller's thread runs context 0. They are joined only after that
// one has stopped.
void CIoThreads::Run() {
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < m_Contexts.size(); ++i)
    helpers.emplace_back([this, i] { RunContext(*m_Contexts[i]); });
  RunContext(Main());
  for (std::thread& helper : helpers) helper.join();
}

void CIoThreads::Stop() {
  for (auto& io : m_Contexts) io->stop();
}

void CIoThreads::RunContext(net::io_context& io) {
  for (;;) {
    try {
      io.run();
      // A handler's exception leaves run() but does not stop the context, so the loop enters it
      // again; only a normal return ends the thread.
      return;
    } catch (const std::exception& e) {
      log_write(kLogError, "vantor::CServer::Run, %s", e.what());
    }
  }
}

}  // namespace vantor
