// The benchmark's output: tables for a terminal, one JSON document for a
// file; each figure beside its prescribed value or target.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "results.hpp"

namespace bench {

std::string formatTables(const Results& results);
nlohmann::json toJson(const Results& results);

}  // namespace bench
