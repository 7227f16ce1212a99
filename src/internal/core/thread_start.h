// Starting a thread without letting an exception escape.
#pragma once

#include <functional>
#include <thread>

#include "core/error.h"

namespace korvalen {

// std::thread reports a failure to create a thread (out of resources) by
// throwing; this turns it into an error value.
Expected<std::thread> startThread(std::function<void()> body);

}  // namespace korvalen
