#include "core/error.h"

namespace korvalen {

ErrorNode::ErrorNode(std::string message) : message_(std::move(message)) {}

ErrorNode::ErrorNode(std::string message, std::vector<Error> causes)
    : message_(std::move(message)), causes_(std::move(causes)) {}

Error Error::make(std::string message) {
  return Error(std::make_shared<const ErrorNode>(std::move(message)));
}

const std::string& Error::message() const {
  static const std::string empty;
  return node_ ? node_->message() : empty;
}

Error wrapError(const Error& cause, std::string_view prefix) {
  if (!cause) return Error();
  std::string text;
  text.reserve(prefix.size() + 2 + cause.message().size());
  text.append(prefix).append(": ").append(cause.message());
  return wrapWithText(cause, std::move(text));
}

Error wrapWithText(const Error& cause, std::string text) {
  if (!cause) return Error();
  return Error::of<ErrorNode>(std::move(text), std::vector<Error>{cause});
}

Error joinErrors(const std::vector<Error>& errors) {
  std::vector<Error> failures;
  std::string text;
  for (const Error& err : errors) {
    if (!err) continue;
    if (!failures.empty()) text += "; ";
    text += err.message();
    failures.push_back(err);
  }
  if (failures.empty()) return Error();
  if (failures.size() == 1) return failures.front();
  return Error::of<ErrorNode>(std::move(text), std::move(failures));
}

bool isError(const Error& err, const Error& target) {
  if (!err || !target) return false;
  if (err == target) return true;
  for (const Error& cause : err.node()->causes()) {
    if (isError(cause, target)) return true;
  }
  return false;
}

}  // namespace korvalen
