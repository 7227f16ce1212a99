// The failure report of every dump the bundle runs hides what a failing
// command printed of its secrets, whether or not the dump has a mask of
// its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collect/dump_files.h"
#include "collect/server_info.h"
#include "collect/service_dumps.h"
#include "collect/task_manager_state.h"
#include "collect/task_worker_state.h"
#include "support/test_files.h"

namespace korvalen {
namespace failure_report_masking_test {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::readTestFile;
using testing::TempDir;

// Every secret below holds this word, and nothing else in a report does.
constexpr std::string_view kSecretMark = "s3cr3t";

const std::string kPrivateKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7s3cr3tVwIDAQAB\n"
    "Ah9s3cr3tKeyBodyLineTwoOfThePemBlock+/==\n"
    "-----END PRIVATE KEY-----";

// A failing command's words as free text: a password in a variable, URL
// credentials, a PEM private key and a token in a "key: value" line.
std::string secretLines() {
  return "Connecting to redis://default:s3cr3t-url-pw@cache:6379/0\n"
         "DB_PASSWORD=s3cr3t-env-pw\n"
         "api_token: s3cr3t-api-token\n" +
         kPrivateKey + "\nfailed\n";
}

// The same secrets as a JSON document, for the masks that read JSON.
std::string secretDocument() {
  return R"({"url": "postgres://prefect:s3cr3t-url-pw@db:5432/prefect", )"
         R"("api_token": "s3cr3t-api-token", "note": "DB_PASSWORD=x", )"
         R"("cert": ")" +
         std::string(
             "-----BEGIN PRIVATE KEY-----\\nMIIEs3cr3tBody\\n"
             "-----END PRIVATE KEY-----") +
         "\"}";
}

// Secrets in the command's own words, as a command line may carry them.
Command withSecretWords(Command command) {
  command.insert(
      command.end(),
      {"--password", "s3cr3t-arg-pw", "--auth-token=s3cr3t-opt",
       "DB_PASSWORD=s3cr3t-env-pw", "redis://default:s3cr3t-url-pw@cache:6379",
       "api_token: s3cr3t-api-token", kPrivateKey});
  return command;
}

struct DumpList {
  const char* name;
  std::vector<ExecDumpSpec> dumps;
};

// Every list of dumps the collectors run.
std::vector<DumpList> everyDumpList() {
  return {
      {"message-queue", messageQueueDumps()},
      {"cache", cacheDumps()},
      {"task-manager", taskManagerDumps()},
      {"task-worker", taskWorkerDumps()},
      {"server", serverInfoDumps(kDefaultServerBaseAddress)},
  };
}

TEST(FailureReportMaskingTest, NoDumpsReportCarriesASecretInAnySection) {
  const struct {
    const char* name;
    std::string stdoutText;
  } outputs[] = {
      {"lines", secretLines()},
      {"a JSON document", secretDocument()},
  };
  std::size_t checked = 0;
  for (const DumpList& list : everyDumpList()) {
    for (const ExecDumpSpec& dump : list.dumps) {
      for (const auto& output : outputs) {
        SCOPED_TRACE(std::string(list.name) + "/" + dump.filename + ", " +
                     output.name + " on standard output");
        TempDir dir;
        const std::string path = dir.join(dump.filename);
        ASSERT_TRUE(
            writeDumpFailure(path, withSecretWords(dump.command),
                             makeError("exit status 1: " + secretLines()),
                             output.stdoutText, secretLines(), dump.mask)
                .ok());
        const std::string report = readTestFile(dumpFailurePath(path));
        EXPECT_THAT(report, Not(HasSubstr(kSecretMark))) << report;
        // Masked, not emptied: the report still says what ran and why.
        EXPECT_THAT(report, HasSubstr("command: " + dump.command.front()));
        EXPECT_THAT(report, HasSubstr("error: exit status 1: Connecting"));
        EXPECT_THAT(report, HasSubstr("--- stderr ---"));
        EXPECT_THAT(report, HasSubstr("--- stdout ---"));
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0u);
}

// The pieces that surround the secrets stay readable, so that a report
// still explains the failure.
TEST(FailureReportMaskingTest, CommandWordsAreMaskedOneByOne) {
  const std::string report =
      renderDumpFailure(withSecretWords({"redis-cli", "info"}),
                        makeError("exit status 1"), "", "");
  EXPECT_EQ(report,
            "command: redis-cli info --password ******** "
            "--auth-token=******** DB_PASSWORD=******** "
            "redis://default:********@cache:6379 api_token: ******** "
            "********\n"
            "error: exit status 1\n");
}

}  // namespace failure_report_masking_test
}  // namespace korvalen
