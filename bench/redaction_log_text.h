// Log text as the bundle's services write it, generated for the redaction
// benchmarks: request lines with URLs and query strings, task-manager
// progress, JSON lines, a stack trace now and then, and, once in about a
// thousand lines, a line holding a secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvalen::bench {

inline std::string typicalLogLine(std::uint64_t i) {
  const std::string ts = "2025-03-14T09:" + std::to_string(10 + i % 50) + ":" +
                         std::to_string(10 + i % 49) + "." +
                         std::to_string(100 + i % 900) + "Z";
  switch (i % 8) {
    case 0:
      return ts + " INFO  [korvalen.api] GET /api/tasks?page=" +
             std::to_string(i % 97) +
             "&limit=50&state=RUNNING 200 12.3ms user=42 request_id=9f1c" +
             std::to_string(i) + "\n";
    case 1:
      return ts + " DEBUG [prefect.flow_runs] Flow run 'crimson-fox-" +
             std::to_string(i % 1000) +
             "' - Finished in state Completed() after 3.41s\n";
    case 2:
      return ts +
             " WARN  [neo4j.pool] Connection to http://database:7474/db/"
             "neo4j/tx timed out after 30s, retrying (attempt 2 of 5)\n";
    case 3:
      return R"({"time":")" + ts +
             R"(","level":"info","logger":"korvalen.worker","msg":"task done","task_id":"a1b2c3d4-)" +
             std::to_string(i) + R"(","duration_ms":)" +
             std::to_string(i % 5000) + "}\n";
    case 4:
      return ts +
             " INFO  [uvicorn.access] 10.0.3.7:51234 - \"POST /graphql "
             "HTTP/1.1\" 200 OK\n";
    case 5:
      return ts + " DEBUG [redis] cache hit key=task:" + std::to_string(i) +
             ":status ttl=300 keyspace=db0\n";
    case 6:
      if (i % 1000 == 6) {
        return ts +
               " DEBUG [httpx] headers={'Authorization': 'Bearer "
               "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl'} "
               "url=postgresql://prefect:pg-secret@task-manager-db/prefect\n";
      }
      return ts +
             "   File \"/opt/korvalen/worker/tasks.py\", line 214, in run\n";
    default:
      return ts +
             " INFO  [pika.adapters] Connected to message-queue:5672, "
             "channel 7 open, prefetch 10\n";
  }
}

}  // namespace korvalen::bench
