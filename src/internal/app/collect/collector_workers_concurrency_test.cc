// The bundle runner with several workers: plan order in the manifest, the
// log in one block per collector, collectors that run alone, failures that
// stay with their collector and Ctrl-C. Also built with ThreadSanitizer
// (the build's KORVALEN_TSAN option).
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "collect/collect_runner.h"
#include "core/context.h"
#include "core/log.h"
#include "exec/command_executor.h"
#include "support/log_capture.h"
#include "support/process_checks.h"
#include "support/scripted_ops.h"
#include "support/test_archive.h"
#include "support/test_files.h"

namespace korvalen {
namespace collector_workers_concurrency_test {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Long enough never to be reached when the code works; a broken wait then
// fails the test instead of hanging it.
constexpr auto kSafetyBound = 60s;

Collector runs(std::string name, RunFunction run,
               Concurrency concurrency = Concurrency::Shared) {
  return Collector{std::move(name), {}, std::move(run), concurrency};
}

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(handle);
  std::sort(names.begin(), names.end());
  return names;
}

// The children of this process that have not exited, by /proc/<pid>/stat.
std::vector<pid_t> childrenOfThisProcess() {
  std::vector<pid_t> children;
  for (const std::string& name : entriesOf("/proc")) {
    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
    if (pid <= 0) continue;
    std::ifstream file("/proc/" + name + "/stat");
    std::string text;
    if (!std::getline(file, text)) continue;
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state != 'Z') children.push_back(pid);
  }
  return children;
}

class ParallelCollectRun : public ::testing::Test {
 protected:
  ParallelCollectRun() : scripted_(testing::makeScriptedOps()) {
    testing::scriptDockerProject(*scripted_.runner, "kv");
    {
      testing::LogCapture quiet;
      Expected<EnvironmentBackend*> backend = scripted_.ops->ensureBackend();
      EXPECT_TRUE(backend.ok()) << backend.error().message();
      backend_ = backend.ok() ? *backend : nullptr;
    }
    options_.outputDir = dir_.join("out");
    options_.logLines = 100;
    options_.parallel = 3;
    log_ = std::make_unique<testing::LogCapture>();
  }

  Error run(const std::vector<Collector>& plan) {
    return runCollectPlan(*scripted_.ops, *backend_, plan, options_);
  }

  // The manifest of the one archive in the output directory.
  nlohmann::json manifest() {
    const std::vector<std::string> names = entriesOf(options_.outputDir);
    EXPECT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    if (names.size() != 1) return nlohmann::json::object();
    for (const auto& entry :
         testing::readArchive(options_.outputDir + "/" + names.front())) {
      if (entry.name == "bundle/bundle_information.json") {
        return nlohmann::json::parse(entry.content);
      }
    }
    ADD_FAILURE() << "no manifest in the archive";
    return nlohmann::json::object();
  }

  // (name, status) of each manifest entry, in its order.
  std::vector<std::pair<std::string, std::string>> outcomes() {
    std::vector<std::pair<std::string, std::string>> found;
    const nlohmann::json written = manifest();
    for (const auto& entry : written["collectors"]) {
      found.emplace_back(entry["name"], entry["status"]);
    }
    return found;
  }

  testing::TempDir dir_;
  testing::ScriptedOps scripted_;
  EnvironmentBackend* backend_ = nullptr;
  CollectOptions options_;
  std::unique_ptr<testing::LogCapture> log_;
};

// "first" ends only once "second"'s block is in the log, so the two end
// out of plan order; each logs lines of its own and of a command it runs,
// and those lines come as one block per collector, marked with its name.
TEST_F(ParallelCollectRun, ManifestKeepsPlanOrderAndLogComesInBlocks) {
  options_.parallel = 2;
  CommandExecutor executor;
  auto secondLogged = [&] {
    for (const auto& line : log_->lines()) {
      if (line.value("origin", "") == "second") return true;
    }
    return false;
  };
  const std::vector<Collector> plan{
      runs("first",
           [&](CollectContext& cc) {
             log::info("first: waiting");
             const auto until = std::chrono::steady_clock::now() + kSafetyBound;
             while (!secondLogged()) {
               if (std::chrono::steady_clock::now() > until) {
                 return makeError("second never ended");
               }
               std::this_thread::sleep_for(10ms);
             }
             log::info("first: done");
             cc.manifest.korvalenVersion = "7.1.0";
             return Error();
           }),
      runs("second",
           [&](CollectContext& cc) {
             log::info("second: working");
             CommandOutput out = executor.runCommandWithStreamContext(
                 cc.ctx, 30s, "printf", {"second: from a command\\n"}, {});
             return out.error;
           }),
      runs("third",
           [](CollectContext&) {
             log::info("third: working");
             return makeError("third broke");
           }),
  };
  ASSERT_TRUE(run(plan).ok());
  EXPECT_THAT(outcomes(), ElementsAre(std::pair{"first", "success"},
                                      std::pair{"second", "success"},
                                      std::pair{"third", "failed"}));
  EXPECT_EQ(manifest()["korvalen_version"], "7.1.0");

  // The collectors' lines, in the order written, with their origin.
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& line : log_->lines()) {
    if (line.contains("origin"))
      lines.emplace_back(line["origin"], line["msg"]);
  }
  std::vector<std::string> originOrder;
  for (const auto& [origin, message] : lines) {
    if (originOrder.empty() || originOrder.back() != origin) {
      originOrder.push_back(origin);
    }
  }
  // One block each: no origin comes back after another's lines.
  std::vector<std::string> distinct = originOrder;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()) - distinct.begin(),
            static_cast<std::ptrdiff_t>(originOrder.size()))
      << ::testing::PrintToString(lines);
  // "first" ends last of the first two, so its block follows "second"'s.
  EXPECT_LT(std::find(originOrder.begin(), originOrder.end(), "second"),
            std::find(originOrder.begin(), originOrder.end(), "first"));
  std::map<std::string, std::vector<std::string>> byOrigin;
  for (const auto& [origin, message] : lines)
    byOrigin[origin].push_back(message);
  EXPECT_THAT(byOrigin["first"],
              ElementsAre("Collecting first", "first: waiting", "first: done"));
  EXPECT_THAT(byOrigin["second"],
              ElementsAre("Collecting second", "second: working",
                          "second: from a command"));
  EXPECT_THAT(byOrigin["third"],
              ElementsAre("Collecting third", "third: working",
                          "Collector third failed: third broke"));
}

// Every worker is used, and never more: the plan's first three meet at a
// barrier that only three collectors running at once can pass.
TEST_F(ParallelCollectRun, RunsAsManyCollectorsAtOnceAsAsked) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  int arrived = 0;
  auto collector = [&](CollectContext&) {
    std::unique_lock lock(mutex);
    most = std::max(most, ++running);
    ++arrived;
    changed.notify_all();
    const bool met =
        changed.wait_for(lock, kSafetyBound, [&] { return arrived >= 3; });
    --running;
    return met ? Error() : makeError("fewer than three ran at once");
  };
  std::vector<Collector> plan;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
    plan.push_back(runs(name, collector));
  }
  ASSERT_TRUE(run(plan).ok());
  EXPECT_EQ(most, 3);
  std::vector<std::pair<std::string, std::string>> expected;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
    expected.emplace_back(name, "success");
  }
  EXPECT_THAT(outcomes(), ElementsAreArray(expected));
}

// The backup and the benchmark stop services or load the deployment: the
// collectors before one have all ended when it starts, none runs beside it,
// and those after it start only after its end.
TEST_F(ParallelCollectRun, AloneCollectorRunsByItselfInItsPlace) {
  options_.parallel = 4;
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<int> running{0};
  auto shared = [&](std::string name) {
    return runs(name, [&, name](CollectContext&) {
      ++running;
      {
        std::lock_guard lock(mutex);
        events.push_back("start " + name);
      }
      {
        std::lock_guard lock(mutex);
        events.push_back("end " + name);
      }
      --running;
      return Error();
    });
  };
  auto alone = [&](std::string name) {
    return runs(
        name,
        [&, name](CollectContext&) {
          std::lock_guard lock(mutex);
          events.push_back(
              fmt::format("alone {} beside {}", name, running.load()));
          return Error();
        },
        Concurrency::Alone);
  };
  ASSERT_TRUE(run({shared("a"), shared("b"), alone("backup"), shared("c"),
                   shared("d"), alone("benchmark")})
                  .ok());
  ASSERT_EQ(events.size(), 10u) << ::testing::PrintToString(events);
  auto position = [&](const std::string& event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
  };
  EXPECT_EQ(position("alone backup beside 0"), 4);
  EXPECT_EQ(position("alone benchmark beside 0"), 9);
  EXPECT_LT(position("end a"), 4);
  EXPECT_LT(position("end b"), 4);
  EXPECT_GT(position("start c"), 4);
  EXPECT_GT(position("start d"), 4);
  EXPECT_THAT(outcomes(),
              ElementsAre(std::pair{"a", "success"}, std::pair{"b", "success"},
                          std::pair{"backup", "success"},
                          std::pair{"c", "success"}, std::pair{"d", "success"},
                          std::pair{"benchmark", "success"}));
}

// However one collector fails (an error, an exception, a skip rule that
// throws), the others beside it still run and succeed.
TEST_F(ParallelCollectRun, AFailingCollectorStopsNoOther) {
  std::atomic<int> ran{0};
  auto fine = [&](std::string name) {
    return runs(name, [&](CollectContext&) {
      ++ran;
      return Error();
    });
  };
  Collector throwingSkip = fine("skip-throws");
  throwingSkip.skip = [](CollectContext&) -> SkipDecision {
    throw std::runtime_error("rule broke");
  };
  ASSERT_TRUE(
      run({fine("a"),
           runs("errs", [](CollectContext&) { return makeError("it broke"); }),
           fine("b"),
           runs("throws",
                [](CollectContext&) -> Error {
                  throw std::runtime_error("thrown");
                }),
           throwingSkip, fine("c")})
          .ok());
  EXPECT_EQ(ran.load(), 3);
  EXPECT_THAT(
      outcomes(),
      ElementsAre(std::pair{"a", "success"}, std::pair{"errs", "failed"},
                  std::pair{"b", "success"}, std::pair{"throws", "failed"},
                  std::pair{"skip-throws", "failed"},
                  std::pair{"c", "success"}));
  const auto reasons = manifest()["collectors"];
  EXPECT_EQ(reasons[3]["reason"], "panic: thrown");
  EXPECT_EQ(reasons[4]["reason"], "panic: rule broke");
}

// Ctrl-C while two workers each wait on a command: both commands are
// killed, nothing further starts, and neither an archive nor the staging
// tree is left.
TEST_F(ParallelCollectRun, CtrlCStopsEveryWorkersCommandAndLeavesNothing) {
  ASSERT_TRUE(testing::hasNoChildren());
  options_.parallel = 2;
  CommandExecutor executor;
  std::atomic<bool> stop{false};
  std::vector<pid_t> sleepers;
  std::thread operatorThread([&] {
    while (!stop.load()) {
      const std::vector<pid_t> children = childrenOfThisProcess();
      if (children.size() >= 2) {
        sleepers = children;
        ::kill(::getpid(), SIGINT);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  std::atomic<bool> lateRan{false};
  auto sleeper = [&](std::string name) {
    return runs(name, [&](CollectContext& cc) {
      return executor.runCommandContext(cc.ctx, 120s, "sleep", {"60"}).error;
    });
  };
  const Error err =
      run({sleeper("one"), sleeper("two"), runs("late", [&](CollectContext&) {
             lateRan = true;
             return Error();
           })});
  stop = true;
  operatorThread.join();

  EXPECT_EQ(err.message(), "bundle collection interrupted: context canceled");
  ASSERT_EQ(sleepers.size(), 2u);
  EXPECT_FALSE(lateRan.load());
  EXPECT_TRUE(testing::hasNoChildren());
  for (pid_t pid : sleepers) {
    EXPECT_THAT(testing::liveProcessesInGroup(pid), IsEmpty());
  }
  EXPECT_THAT(entriesOf(options_.outputDir), IsEmpty());
}

}  // namespace collector_workers_concurrency_test
}  // namespace korvalen
