/*
 * Turns a kubectl listing into names: nonEmptyLines splits it into trimmed lines and each line is
 * checked, so one name starting with "-" fails the whole listing.
 */
#include "env/kubernetes/kubectl_names.h"

#include "core/quoted_text.h"
#include "env/text_lines.h"

namespace korvalen {

Error checkKubectlName(std::string_view kind, const std::string& name) {
  // Only a leading "-" is refused; an empty name passes here.
  if (name.starts_with('-')) {
    return errorf(
        "refusing {} name {} from kubectl: it would be read as an "
        "option",
        kind, quoteText(name));
  }
  return Error();
}

Expected<std::vector<std::string>> kubectlNames(std::string_view kind,
                                                std::string_view listing) {
  std::vector<std::string> names = nonEmptyLines(listing);
  for (const std::string& name : names) {
    // The first bad name ends the loop and no partial list is returned.
    if (Error err = checkKubectlName(kind, name)) return err;
  }
  return names;
}

}  // namespace korvalen
