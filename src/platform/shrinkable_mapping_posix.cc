#include "platform/shrinkable_mapping_posix.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <mutex>

namespace platform {
namespace {

struct Guard {
  sigjmp_buf* jump;
  const char* begin;
  const char* end;
};

// The guard of the access this thread is in, read by the signal handler.
thread_local Guard* volatile t_guard = nullptr;
// The SIGBUS action before ours: faults outside a guard go to it.
struct sigaction g_previous {};

void OnSigbus(int sig, siginfo_t* info, void* context) {
  Guard* g = t_guard;
  const char* at = static_cast<const char*>(info->si_addr);
  if (g && info->si_code > 0 && at >= g->begin && at < g->end) siglongjmp(*g->jump, 1);
  if (g_previous.sa_flags & SA_SIGINFO) return g_previous.sa_sigaction(sig, info, context);
  if (g_previous.sa_handler == SIG_IGN) return;
  if (g_previous.sa_handler != SIG_DFL) return g_previous.sa_handler(sig);
  // The default action: a fault repeats on return and ends the process as
  // it would have; a SIGBUS sent by another process is raised again.
  signal(sig, SIG_DFL);
  if (info->si_code <= 0) raise(sig);
}

void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = &OnSigbus;
    // SA_NODEFER: leaving the handler by a jump must not leave SIGBUS
    // blocked, and the jump then need not restore the signal mask.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
  });
}

}  // namespace

bool RunGuardedAccess(const void* begin, size_t size, void (*fn)(void*), void* arg) {
  InstallHandler();
  sigjmp_buf jump;
  Guard guard{&jump, static_cast<const char*>(begin), static_cast<const char*>(begin) + size};
  if (sigsetjmp(jump, 0) != 0) {
    t_guard = nullptr;
    return false;
  }
  t_guard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fn(arg);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_guard = nullptr;
  return true;
}

}  // namespace platform
