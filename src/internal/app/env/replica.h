// One container of a service.
#pragma once

#include <string>

namespace korvalen {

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

  friend bool operator==(const Replica&, const Replica&) = default;
};

}  // namespace korvalen
