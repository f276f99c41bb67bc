// Reading the package's hand-typed test tables.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace oxbeam1::testing {

// The lines of testdata/<name> that are neither blank nor comments, each split
// at `sep`.
inline std::vector<std::vector<std::string>> ReadTable(const std::string& name, char sep) {
  const std::string path = std::string(OXBEAM1_TESTDATA_DIR) + "/" + name;
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  if (!in) {
    ADD_FAILURE() << "cannot read the test table " << path;
    return rows;
  }
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, sep);) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace oxbeam1::testing
