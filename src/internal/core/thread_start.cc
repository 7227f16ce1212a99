/*
 * Starts `body` on a new std::thread and turns the std::system_error thrown when that fails into
 * an error value.
 */
#include "core/thread_start.h"

#include <system_error>

namespace korvalen {

Expected<std::thread> startThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return errorf("failed to start thread: {}", e.what());
  }
}

}  // namespace korvalen
