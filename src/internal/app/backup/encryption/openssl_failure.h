// OpenSSL's reason for the failure of its last call, as an error value.
#pragma once

#include <string_view>

#include "core/error.h"

namespace korvalen {

// The reason of the most recent entry of OpenSSL's error queue of this
// thread ("point is not on curve"), or `fallback` when the queue is empty;
// the queue is cleared so that a later failure is not blamed on this one.
// OpenSSL's reasons name what went wrong, never key material.
Error opensslFailure(std::string_view fallback);

}  // namespace korvalen
