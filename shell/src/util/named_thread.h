#pragma once
#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace util {

// Linux keeps at most 15 characters of a thread's name.
inline constexpr size_t kThreadNameLimit = 15;

// Starts a detached thread named with the first 15 characters of name; false when the
// system could not start it.
template <class Fn>
bool start_named_thread(const std::string& name, Fn&& body) {
  try {
    std::thread([name = name.substr(0, kThreadNameLimit), body = std::forward<Fn>(body)]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      body();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace util
