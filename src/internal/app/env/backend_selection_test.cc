/*
 * Tests selectBackend against backends whose detect() returns a scripted error. The first success
 * wins and stops further probing. Absences are skipped without appearing in the message, while
 * other failures are joined in probing order. The reported error keeps every probe's error in its
 * chain. ProbeOnlyBackend supplies the scripted result and counts calls, and absentTool and
 * absentDeployment build the two errors that count as absence.
 */
#include "env/backend_selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "env/errors.h"
#include "support/log_capture.h"
#include "support/refusing_backend.h"

namespace korvalen {
namespace backend_selection_test {

using ::testing::Contains;

// A backend whose detect() answers with a fixed error and counts probes.
class ProbeOnlyBackend final : public testing::RefusingBackend {
 public:
  ProbeOnlyBackend(std::string name, Error detectResult, std::string target)
      : name_(std::move(name)),
        detectResult_(std::move(detectResult)),
        target_(std::move(target)) {}

  // Counted by detect(), so a test can show that a backend was never probed.
  int probes = 0;

  Error detect() override {
    ++probes;
    return detectResult_;
  }
  // Gives the target only when the scripted result is success, which feeds the "Detected
  // kubernetes environment (prod)" log line.
  std::string info() const override { return detectResult_ ? "" : target_; }
  std::string name() const override { return name_; }

 private:
  std::string name_;
  Error detectResult_;
  std::string target_;
};

Error absentTool() {
  // Wrapped, so the tests also show that an absence is still recognised through a wrapper.
  return wrapError(errCLINotAvailable(), "x CLI not available");
}
Error absentDeployment() {
  return errEnvironmentNotFound();
}

TEST(SelectBackend, FirstSuccessWinsAndLaterBackendsAreNotProbed) {
  testing::LogCapture log;
  // Both backends would succeed, so order alone picks kubernetes.
  ProbeOnlyBackend kubernetes("kubernetes", Error(), "prod");
  ProbeOnlyBackend docker("docker", Error(), "kv");
  Expected<EnvironmentBackend*> chosen = selectBackend({&kubernetes, &docker});
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(*chosen, &kubernetes);
  // Zero probes shows that selection stops at the first success.
  EXPECT_EQ(docker.probes, 0);
  EXPECT_THAT(log.messages("info"),
              Contains("Detected kubernetes environment (prod)"));
}

TEST(SelectBackend, OutcomesOverTheProbingOrder) {
  struct Case {
    const char* name;
    Error first;
    Error second;
    const char* error;  // empty: the second backend is chosen
  };
  // Absences never reach the message. A failure followed by an absent tool reports only "docker:
  // boom", and two absences give the generic message. A docker failure is discarded once
  // kubernetes succeeds.
  const Case cases[] = {
      {"both absent", absentTool(), absentDeployment(),
       "no Korvalen environment detected"},
      {"a failure, then an absence", makeError("boom"), absentTool(),
       "environment detection errors: docker: boom"},
      {"two failures in probing order", makeError("boom"), makeError("bang"),
       "environment detection errors: docker: boom; kubernetes: bang"},
      {"a failure is dropped when a later backend succeeds",
       makeError("multiple docker compose projects found: a, b (specify "
                 "--project)"),
       Error(), ""},
      {"an absence, then success", absentDeployment(), Error(), ""},
  };
  for (const Case& c : cases) {
    ProbeOnlyBackend docker("docker", c.first, "kv");
    ProbeOnlyBackend kubernetes("kubernetes", c.second, "ns");
    Expected<EnvironmentBackend*> chosen =
        selectBackend({&docker, &kubernetes});
    // An empty expected message marks the cases where kubernetes, the second backend, must be
    // chosen.
    if (*c.error == '\0') {
      ASSERT_TRUE(chosen.ok()) << c.name;
      EXPECT_EQ(*chosen, &kubernetes) << c.name;
    } else {
      ASSERT_FALSE(chosen.ok()) << c.name;
      EXPECT_EQ(chosen.error().message(), c.error) << c.name;
    }
  }
}

// The error reported keeps every probe's error, absences included, so the
// top of the program can still say why each backend was not used.
TEST(SelectBackend, TheReportedErrorKeepsEveryProbesError) {
  // Two sentinel errors, each of which must stay reachable through the cliNotAvailable and
  // wrapError layers.
  const Error notFound = makeError("exec: \"kubectl\": not found");
  const Error engine = makeError("exit status 1");
  const struct {
    Error docker;
    Error kubernetes;
  } cases[] = {
      {cliNotAvailable("docker CLI not available", notFound),
       cliNotAvailable("kubectl CLI not available", engine)},
      {wrapError(engine, "failed to list docker compose projects"),
       cliNotAvailable("kubectl CLI not available", notFound)},
  };
  for (const auto& c : cases) {
    ProbeOnlyBackend docker("docker", c.docker, "kv");
    ProbeOnlyBackend kubernetes("kubernetes", c.kubernetes, "ns");
    Expected<EnvironmentBackend*> chosen =
        selectBackend({&docker, &kubernetes});
    ASSERT_FALSE(chosen.ok());
    // The cause under an absence and the cause under a failure must both stay in the chain, in
    // both arrangements.
    EXPECT_TRUE(isError(chosen.error(), notFound)) << chosen.error().message();
    EXPECT_TRUE(isError(chosen.error(), engine)) << chosen.error().message();
  }
  // cliNotAvailable keeps its cause yet also matches errCLINotAvailable. Its message is the given
  // text followed by ": CLI not available", without the cause's text.
  EXPECT_TRUE(isError(cliNotAvailable("x", notFound), errCLINotAvailable()));
  EXPECT_EQ(cliNotAvailable("x CLI not available", notFound).message(),
            "x CLI not available: CLI not available");
}

}  // namespace backend_selection_test
}  // namespace korvalen
