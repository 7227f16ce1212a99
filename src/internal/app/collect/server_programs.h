// The Python programs that the server-info collector runs in the
// korvalen-server container with `python -c`, and the status query.
//
// The programs are the embedded files scripts/server_packages.py,
// scripts/server_fetch.py and scripts/server_graphql.py; each is passed as
// the one argument after "-c" and takes its own arguments from the words
// that follow it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvalen {

// The KorvalenStatus query: whether the schema hash is in sync, and every
// worker's id, activity and schema hash.
inline constexpr std::string_view korvalenStatusQuery =
    "query {\n"
    "  KorvalenStatus {\n"
    "    summary {\n"
    "      schema_hash_synced\n"
    "    }\n"
    "    workers {\n"
    "      edges {\n"
    "        node {\n"
    "          id\n"
    "          active\n"
    "          schema_hash\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}";

// python -c <program>: "name==version" lines of the installed
// distributions, one per lower-cased name, sorted by it.
std::vector<std::string> serverPackagesCommand();

// python -c <program> <url>: the body of a GET of url on standard output;
// a status of 400 or more adds "\nHTTP <status>\n" on standard error and
// exit status 1. No credentials are sent.
std::vector<std::string> serverFetchCommand(std::string_view url);

// python -c <program> <baseAddress> <query>: the query's result through the
// product's SDK as {"data": ...}, or {"errors": [{"message": ...}]} and
// exit status 1. The API token is read from the container's environment.
std::vector<std::string> serverGraphQLFetchCommand(std::string_view baseAddress,
                                                   std::string_view query);

}  // namespace korvalen
