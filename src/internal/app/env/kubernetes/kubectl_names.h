// Names of pods and containers as kubectl prints them. They go back into
// kubectl's argument vectors (`get pod NAME`, `exec NAME`, `logs NAME -c
// C`), where a word that starts with "-" would be read as an option, so
// such a name is refused rather than passed on. Kubernetes itself never
// makes one (its names start with a letter or digit); only a broken or
// hostile API answer does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvalen {

// `kind` says what the name is ("pod", "container") in the error text.
Error checkKubectlName(std::string_view kind, const std::string& name);

// The non-empty trimmed lines of a listing, each checked as a name.
Expected<std::vector<std::string>> kubectlNames(std::string_view kind,
                                                std::string_view listing);

}  // namespace korvalen
