// Test support: reading the golden tables under a package's testdata/.
//
// A table has one row a line and fields separated by tabs; empty lines and
// lines starting with '#' are skipped.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace base::golden {

inline std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

inline std::vector<std::vector<std::string>> ReadTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    rows.push_back(SplitTabs(line));
  }
  return rows;
}

// The rows of a table whose first field names their kind.
inline std::vector<std::vector<std::string>> RowsOfKind(const std::string& path, const std::string& kind) {
  std::vector<std::vector<std::string>> rows;
  for (auto& row : ReadTable(path)) {
    if (row[0] == kind) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace base::golden
