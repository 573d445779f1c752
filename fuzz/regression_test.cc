// Every seed input and every kept crash input of each fuzz target, run
// through the target's entry function. A broken rule or a sanitizer report
// ends the test program, naming the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

// Names the target in test listings.
void PrintTo(const FuzzTarget& target, std::ostream* os) { *os << target.name; }

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsOf(std::string_view target, std::string_view folder) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(QUORVIN_FUZZ_DIR) / folder / target;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzInputs : public testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzInputs, RunCleanly) {
  const FuzzTarget& target = GetParam();
  const std::vector<fs::path> seeds = InputsOf(target.name, "corpus");
  EXPECT_FALSE(seeds.empty()) << "no seed inputs for " << target.name;
  std::vector<fs::path> all = seeds;
  const std::vector<fs::path> kept = InputsOf(target.name, "regressions");
  all.insert(all.end(), kept.begin(), kept.end());
  for (const fs::path& file : all) {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Named on stderr first: a crash ends the program before gtest can say.
    std::fprintf(stderr, "input %s\n", file.c_str());
    EXPECT_EQ(target.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, testing::ValuesIn(FuzzTargets()),
                         [](const testing::TestParamInfo<FuzzTarget>& info) { return std::string(info.param.name); });

}  // namespace
