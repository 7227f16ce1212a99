// The bundle's report page, written into the tree before it is packed.
#pragma once

#include "collect/collect_context.h"
#include "report/report_data.h"

namespace korvalen {

// What the page shows of this run: the deployment as the manifest
// describes it, each collector's outcome, each bundle service's containers
// as they were listed during the run (no command is run for the page), the
// error and warning lines of the logs in the tree, and the findings.
ReportData bundleReportData(const CollectContext& cc);

// Writes report.html into the bundle tree. A page that cannot be written
// costs the bundle nothing else: the failure is logged as a warning.
void writeBundleReport(const CollectContext& cc);

}  // namespace korvalen
