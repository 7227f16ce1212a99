/*
 * Builds skip errors: the node keeps the reason as its message, and collectSkipError wraps one in
 * an Error.
 */
#include "collect/collect_skip_error.h"

#include <utility>

namespace korvalen {

CollectSkipError::CollectSkipError(std::string reason)
    : ErrorNode(std::move(reason)) {}

Error collectSkipError(std::string reason) {
  return Error::of<CollectSkipError>(std::move(reason));
}

}  // namespace korvalen
