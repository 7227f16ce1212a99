/*
 * Feeds a child's standard input from a string, a piece at a time. writeSome writes until the pipe
 * is full (EAGAIN) and then returns, so it can be called again. abandon closes the descriptor and
 * wipes the text when all is written, on a final error, or on destruction. Every write goes
 * through writeWithoutSigpipe, so a child that closed its input yields EPIPE instead of a signal.
 */
#include "exec/input_writer.h"

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace korvalen {

ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);

  ssize_t n = ::write(fd, data, size);
  const int savedErrno = errno;
  // Consume only the SIGPIPE this write raised; one that was already pending
  // belongs to someone else.
  if (n < 0 && savedErrno == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
    const timespec noWait{0, 0};
    sigtimedwait(&pipeOnly, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = savedErrno;
  return n;
}

InputWriter::InputWriter(UniqueFd fd, std::string text)
    : fd_(std::move(fd)), text_(std::move(text)) {
  // An empty text closes the descriptor at once, so pending() is false and the child sees the end
  // of its input without any write.
  if (text_.empty()) abandon();
}

InputWriter::~InputWriter() {
  abandon();
}

void InputWriter::writeSome() {
  while (fd_.valid() && written_ < text_.size()) {
    ssize_t n = writeWithoutSigpipe(fd_.get(), text_.data() + written_,
                                    text_.size() - written_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // EPIPE: the child closed its input; anything else is equally final.
    if (n < 0) break;
    written_ += static_cast<std::size_t>(n);
  }
  abandon();
}

void InputWriter::abandon() {
  fd_.reset();
  if (!text_.empty()) explicit_bzero(text_.data(), text_.size());
  text_.clear();
}

}  // namespace korvalen
