// The lines of a history file, each cut into its tab-separated fields.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::vector<std::string>> HistoryLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

// The ending field of each line ("started", "updated", ...).
inline std::vector<std::string> HistoryEndings(const std::string& path) {
  std::vector<std::string> endings;
  for (const auto& fields : HistoryLines(path)) endings.push_back(fields.size() > 5 ? fields[5] : std::string());
  return endings;
}
