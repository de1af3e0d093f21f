// The walk through a real file in src/lzw/README.md, kept true: the row
// decoder is built here with GF_LZW_TRACE, so each step it takes names
// itself to LzwTraceStep, and the file's image data is decoded row by row.
// The steps must be those the README's table lists, code by code, and the
// rows its pixels.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lzw/rowdecoder.h"
#include "lzw/state.h"
#include "support/lzw_array_decoder.h"

namespace {
std::vector<std::string> *gTrace = nullptr;
} // namespace

namespace gf {
void LzwTraceStep(const char *step) {
  if (gTrace != nullptr)
    gTrace->push_back(step);
}
} // namespace gf

namespace {

// The README's walk: the rows of the table between the two markers, each
// `| row | bits | code | what happens | steps |`, the steps a list of names
// (a name followed by a parenthesised remark keeps only the name).
struct WalkLine {
  int row;
  std::vector<std::string> steps;
};

std::vector<WalkLine> ReadWalk() {
  std::ifstream in(GF_LZW_README);
  std::string line;
  bool inside = false;
  std::vector<WalkLine> walk;
  while (std::getline(in, line)) {
    if (line.find("<!-- walk begin -->") != std::string::npos) {
      inside = true;
      continue;
    }
    if (line.find("<!-- walk end -->") != std::string::npos)
      break;
    if (!inside || line.size() < 2 || line[0] != '|' || line[1] == '-')
      continue;
    std::vector<std::string> cells;
    std::stringstream cellStream(line.substr(1));
    std::string cell;
    while (std::getline(cellStream, cell, '|'))
      cells.push_back(cell);
    if (cells.size() < 5 || cells[0].find("row") != std::string::npos)
      continue; // the header
    WalkLine w;
    w.row = std::stoi(cells[0]);
    std::stringstream names(cells[4]);
    std::string name;
    while (names >> name)
      if (name.find('(') == std::string::npos &&
          name.find(')') == std::string::npos)
        w.steps.push_back(name);
    walk.push_back(w);
  }
  return walk;
}

// The image data of the 4x2 image that src/gif/README.md dumps, at offset
// 37 of its file: minimum code size 2, one sub-block of 4 bytes.
const std::vector<uint8_t> kCodes = {0x44, 0x80, 0x06, 0x05};
constexpr uint16_t kWidth = 4;

TEST(LzwReadmeWalk, IsTheDecodersOwn) {
  const std::vector<WalkLine> walk = ReadWalk();
  ASSERT_FALSE(walk.empty()) << "no walk found in " << GF_LZW_README;

  gftest::ArrayDecoder d(kCodes, 2);
  std::vector<std::vector<std::string>> got(2);
  const std::vector<std::vector<uint8_t>> pixels = {{0, 1, 0, 0}, {0, 0, 1, 0}};
  for (int y = 0; y < 2; ++y) {
    gTrace = &got[y];
    std::vector<uint8_t> row(kWidth);
    EXPECT_EQ(d.Row(&row), gf::kRowComplete) << "row " << y;
    EXPECT_EQ(row, pixels[y]) << "row " << y;
  }
  gTrace = nullptr;

  std::vector<std::vector<std::string>> want(2);
  for (const WalkLine &w : walk) {
    ASSERT_TRUE(w.row == 0 || w.row == 1) << "row " << w.row;
    want[w.row].insert(want[w.row].end(), w.steps.begin(), w.steps.end());
  }
  for (int y = 0; y < 2; ++y) {
    std::string wantText, gotText;
    for (const std::string &n : want[y])
      wantText += n + " ";
    for (const std::string &n : got[y])
      gotText += n + " ";
    EXPECT_EQ(wantText, gotText) << "row " << y;
  }
}

} // namespace
