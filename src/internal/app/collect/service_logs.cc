#include "collect/service_logs.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "collect/bundle_services.h"
#include "collect/partial_failures.h"
#include "collect/replica_labels.h"
#include "collect/skip_rules.h"
#include "core/errno_error.h"
#include "core/log.h"
#include "core/make_directories.h"
#include "core/path_component.h"
#include "core/removal_guard.h"
#include "core/stream_to_file.h"
#include "core/unique_fd.h"
#include "core/write_file.h"

namespace korvalen {
namespace {

// Closes the log stream once, on whichever way out comes first. The stream
// is closed before the wait, not after it: a command whose output nobody
// reads any more (the file could not be written) would otherwise block on a
// full pipe and the wait with it.
class LogStreamCloser {
 public:
  LogStreamCloser(ReadCloser& stream, const std::string& path)
      : stream_(stream), path_(path) {}
  ~LogStreamCloser() { close(); }
  LogStreamCloser(const LogStreamCloser&) = delete;
  LogStreamCloser& operator=(const LogStreamCloser&) = delete;

  void close() {
    if (closed_) return;
    closed_ = true;
    if (Error err = stream_.close()) {
      log::debug(fmt::format("Failed to close log stream for {}: {}", path_,
                             err.message()));
    }
  }

 private:
  ReadCloser& stream_;
  const std::string& path_;
  bool closed_ = false;
};

void removeEmptyLogFile(const std::string& path) {
  removeOrWarn(path, "empty log file");
}

// The three ways a log copy can end badly, reported in this order of
// precedence: the copy tells most about what is missing from the file.
Error replicaLogOutcome(const std::string& path, const Error& copyErr,
                        const Error& waitErr, const Error& closeErr) {
  // One failure is reported, the earliest in this order; it explains the
  // ones after it (a broken copy makes the command fail, and so on).
  if (copyErr) {
    consumeError(waitErr);
    consumeError(closeErr);
    return wrapf(copyErr, "failed to stream logs to {}", path);
  }
  if (waitErr) {
    consumeError(closeErr);
    return wrapError(waitErr, "log command failed");
  }
  if (closeErr) {
    return wrapf(closeErr, "failed to write log file {}", path);
  }
  return Error();
}

// "<label>.log" for each replica, its previous instance's log too when it
// restarted.
void collectReplicaLogs(const CollectContext& cc, EnvironmentBackend& backend,
                        const Replica& replica, const std::string& label,
                        const std::string& directory,
                        PartialFailures& partial) {
  const std::int64_t lines = cc.opts.logLines;
  const std::string fileName = label + ".log";
  Error err =
      writeReplicaLog(backend, replica, lines, false,
                      directory + "/" + fileName, cc.ctx, cc.opts.logsSince);
  if (err) {
    log::warn(fmt::format("Failed to collect logs for {}: {}", fileName,
                          err.message()));
    partial.add(fmt::format("{}: {}", fileName, err.message()), err);
    return;
  }
  if (!replica.restarted) return;
  err = writeReplicaLog(backend, replica, lines, true,
                        directory + "/" + label + ".previous.log", cc.ctx,
                        cc.opts.logsSince);
  if (err) {
    log::warn(fmt::format("Previous logs unavailable for {}: {}", fileName,
                          err.message()));
    partial.add(fmt::format("previous logs unavailable for {}: {}", fileName,
                            err.message()),
                err);
  }
}

}  // namespace

Error writeReplicaLog(EnvironmentBackend& backend, const Replica& replica,
                      std::int64_t lines, bool previous,
                      const std::string& path, const Context& ctx,
                      const LogsSince& since) {
  CommandPipe pipe = backend.replicaLogs(ctx, replica, lines, previous, since);
  if (pipe.error) return wrapError(pipe.error, "failed to start log stream");
  LogStreamCloser stream(*pipe.reader, path);

  // Always a new file: two replicas under one name, or a link at the name,
  // fail this log instead of writing into what is there.
  Expected<UniqueFd> file = createNewFile(path, 0666);
  if (!file) {
    stream.close();
    if (Error waitErr = pipe.wait()) {
      log::debug(fmt::format("Log command for {} exited with error: {}", path,
                             waitErr.message()));
    }
    return wrapf(file.error(), "failed to create log file {}", path);
  }

  StreamCopyResult copied = copyStreamToFile(*pipe.reader, file->get(), path);
  stream.close();
  Error closeErr = file->close();
  Error waitErr = pipe.wait();
  bool failed = copied.error || closeErr || waitErr;
  if (failed && copied.bytesWritten == 0) removeEmptyLogFile(path);
  return replicaLogOutcome(path, copied.error, waitErr, closeErr);
}

Error collectServiceLogs(CollectContext& cc, const std::string& service) {
  Expected<std::vector<Replica>> replicas = cc.serviceReplicas(service);
  if (!replicas) {
    return wrapf(replicas.error(), "failed to enumerate {} replicas", service);
  }
  if (replicas->empty()) {
    return errorf("no replicas found for service {}", service);
  }
  const std::string directory = cc.bundlePath("logs/" + service);
  if (Error err = makeDirectories(directory, 0755)) {
    return wrapf(err, "failed to create log directory {}", directory);
  }
  const std::vector<std::string> labels = replicaLabels(*replicas);
  PartialFailures partial;
  for (std::size_t i = 0; i < replicas->size(); ++i) {
    // Container and pod names are the deployment's word; each becomes a
    // file name only when it is one.
    if (Error unsafe = checkPathComponent(labels[i])) {
      log::warn(fmt::format("Failed to collect logs of a {} replica: {}",
                            service, unsafe.message()));
      partial.add(unsafe.message(), unsafe);
      continue;
    }
    collectReplicaLogs(cc, cc.backend, (*replicas)[i], labels[i], directory,
                       partial);
  }
  return partialError(fmt::format("partial log collection for {}", service),
                      partial);
}

Collector serviceLogCollector(std::string service) {
  Collector collector;
  collector.name = "logs/" + service;
  collector.skip = skipWhenServiceAbsent(service);
  collector.run = [service = std::move(service)](CollectContext& cc) {
    return collectServiceLogs(cc, service);
  };
  return collector;
}

std::vector<Collector> serviceLogCollectors() {
  std::vector<Collector> collectors;
  collectors.reserve(kBundleServices.size());
  for (std::string_view service : kBundleServices) {
    collectors.push_back(serviceLogCollector(std::string(service)));
  }
  return collectors;
}

}  // namespace korvalen
