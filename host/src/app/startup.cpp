#include "startup.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace veldra::app {
namespace {

struct ThreadCall {
  const std::function<void()>* fn;
};

#ifdef _WIN32
unsigned __stdcall trampoline(void* p) {
  (*static_cast<ThreadCall*>(p)->fn)();
  return 0;
}
#else
void* trampoline(void* p) {
  (*static_cast<ThreadCall*>(p)->fn)();
  return nullptr;
}
#endif

}  // namespace

bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& fn) {
  ThreadCall call{&fn};
#ifdef _WIN32
  auto handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, static_cast<unsigned>(stackBytes), trampoline,
                                                        &call, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (handle == nullptr) return false;
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  return true;
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stackBytes) == 0;
  pthread_t thread{};
  ok = ok && pthread_create(&thread, &attr, trampoline, &call) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(thread, nullptr);
  return true;
#endif
}

std::string appendSwitches(const std::string& existing, const std::string& extra) {
  if (existing.find_first_not_of(' ') == std::string::npos) return extra;
  return existing + " " + extra;
}

}  // namespace veldra::app
