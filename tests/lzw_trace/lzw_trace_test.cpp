// The walk through a real file in src/lzw/README.md, kept true: the row
// decoder is built here with GF_LZW_TRACE, so each step it takes, each code
// it reads and each entry it makes is told to the hooks below, and the
// file's image data is decoded row by row. Every column of the README's
// table must be what the traced decoder did: the row, the code's bits, its
// value and width, the entry it made and the steps, in order; and the rows
// its pixels. (Below the public interface: the decoder alone, with no
// library around it.)
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lzw/rowdecoder.h"
#include "lzw/state.h"
#include "support/lzw_array_decoder.h"

namespace {

// The strings of the codes so far, made from what the hooks are told: a
// root is its own byte, an entry its prefix's string and its last byte.
// Independent of the decoder's lanes, so an entry's string in the README
// is checked against the table the format defines.
std::map<unsigned, std::string> gStrings;

std::string StringOf(unsigned code) {
  auto it = gStrings.find(code);
  return it != gStrings.end() ? it->second : std::to_string(code & 0xFF);
}

std::vector<std::string> *gTrace = nullptr;

} // namespace

namespace gf {
void LzwTraceStep(const char *step) {
  if (gTrace != nullptr)
    gTrace->push_back(step);
}
void LzwTraceCode(unsigned code, unsigned width) {
  if (gTrace != nullptr)
    gTrace->push_back("code " + std::to_string(code) + " width " +
                      std::to_string(width));
}
void LzwTraceEntry(unsigned entry, unsigned prefix, unsigned last) {
  gStrings[entry] = StringOf(prefix) + " " + std::to_string(last);
  if (gTrace != nullptr)
    gTrace->push_back("entry " + std::to_string(entry) + " = " +
                      gStrings[entry]);
}
} // namespace gf

namespace {

std::string Trim(const std::string &s) {
  const size_t a = s.find_first_not_of(' ');
  const size_t b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// One line of the README's walk:
// `| row | bits | code | width | entry | steps | what happens |`.
struct WalkLine {
  int row;
  std::string bits, code, width, entry;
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
      cells.push_back(Trim(cell));
    if (cells.size() < 7 || cells[0] == "row")
      continue; // the header
    WalkLine w;
    w.row = std::stoi(cells[0]);
    w.bits = cells[1];
    w.code = cells[2];
    w.width = cells[3];
    w.entry = cells[4];
    std::stringstream names(cells[5]);
    std::string name;
    while (names >> name)
      w.steps.push_back(name);
    walk.push_back(w);
  }
  return walk;
}

// A line's events in the order the decoder tells them: its steps, the code
// right after the step that read it (ReadCode), the entry right after
// AddEntry.
std::vector<std::string> EventsOf(const WalkLine &w) {
  std::vector<std::string> events;
  bool codePlaced = w.code.empty(), entryPlaced = w.entry.empty();
  const std::string code = "code " + w.code + " width " + w.width;
  if (!codePlaced &&
      std::find(w.steps.begin(), w.steps.end(), "ReadCode") == w.steps.end()) {
    events.push_back(code); // taken without ReadCode: decoding ahead
    codePlaced = true;
  }
  for (const std::string &step : w.steps) {
    events.push_back(step);
    if (step == "ReadCode" && !codePlaced) {
      events.push_back(code);
      codePlaced = true;
    }
    if (step == "AddEntry" && !entryPlaced) {
      events.push_back("entry " + w.entry);
      entryPlaced = true;
    }
  }
  return events;
}

std::string Join(const std::vector<std::string> &v) {
  std::string text;
  for (const std::string &s : v)
    text += s + "\n";
  return text;
}

// The image data of the 4x2 image that src/gif/README.md dumps, at offset
// 37 of its file: minimum code size 2, one sub-block of 4 bytes.
const std::vector<uint8_t> kCodes = {0x44, 0x80, 0x06, 0x05};
constexpr uint16_t kWidth = 4;

TEST(LzwReadmeWalk, IsTheDecodersOwn) {
  const std::vector<WalkLine> walk = ReadWalk();
  ASSERT_FALSE(walk.empty()) << "no walk found in " << GF_LZW_README;
  // The bits column is the code's value in `width` binary digits, the
  // first read from the data standing last.
  for (const WalkLine &w : walk) {
    if (w.code.empty()) {
      EXPECT_TRUE(w.bits.empty() && w.width.empty()) << w.bits;
      continue;
    }
    const int width = std::stoi(w.width);
    ASSERT_EQ(static_cast<int>(w.bits.size()), width) << "code " << w.code;
    EXPECT_EQ(std::stoul(w.bits, nullptr, 2), std::stoul(w.code))
        << "bits " << w.bits;
  }

  gStrings.clear();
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
    const std::vector<std::string> events = EventsOf(w);
    want[w.row].insert(want[w.row].end(), events.begin(), events.end());
  }
  for (int y = 0; y < 2; ++y)
    EXPECT_EQ(Join(want[y]), Join(got[y])) << "row " << y;
}

} // namespace
