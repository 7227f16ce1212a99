// One container of a service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvalen {

// What the platform said of a container when the tool listed it, read from
// the same answer that lists it (Compose's ps rows, the pod's container
// statuses); empty where the platform says nothing. Shown in the bundle's
// report only: no decision of the tool rests on it.
struct ReplicaStatus {
  // Compose's state ("running", "exited", "restarting"); on Kubernetes
  // "running", "waiting" or "terminated".
  std::string state;
  // Compose's status text ("Up 3 minutes", "Exited (137) 2 seconds ago");
  // on Kubernetes the waiting or terminated reason ("CrashLoopBackOff").
  std::string detail;
  // Kubernetes only: whether the container is ready, and how often it
  // restarted.
  std::optional<bool> ready;
  std::optional<std::int64_t> restarts;
  // How the container last ended: on Kubernetes its previous instance's
  // reason ("OOMKilled") and exit code, on Compose the exit code of an
  // exited or restarting container.
  std::string lastExitReason;
  std::optional<std::int64_t> lastExitCode;

  friend bool operator==(const ReplicaStatus&, const ReplicaStatus&) = default;
};

struct Replica {
  // The service name that was asked for.
  std::string service;
  // The pod on Kubernetes; empty on Docker Compose.
  std::string pod;
  // On Docker Compose the engine's container name (without a leading "/"),
  // on Kubernetes the container's name inside the pod.
  std::string container;
  // Kubernetes only: the container restarted at least once.
  bool restarted = false;
  ReplicaStatus status{};

  friend bool operator==(const Replica&, const Replica&) = default;
};

}  // namespace korvalen
