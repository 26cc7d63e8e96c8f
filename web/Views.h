#pragma once
// The JSON the API answers with, built from what the Backend reads (web/API.md describes it).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/Backend.h"

namespace web {

// A text for JSON: kept when it is UTF-8, else taken as Latin-1 (job names are single-byte).
std::string Utf8Text(const std::string& s);

nlohmann::json OptionsJson(const JobOptions& o);
// Waiting, running, delivered (figures and files) and failed jobs.
nlohmann::json JobsJson(Backend& backend);
// Waiting and running only: what the live updates carry.
nlohmann::json ProgressJson(Backend& backend);
// One delivered job with its files and, per model, its groups.
nlohmann::json JobDetailJson(Backend& backend, const DeliveredJob& job);
nlohmann::json ChartJson(const results::JobChart& chart);

std::string Dump(const nlohmann::json& j);

}  // namespace web
