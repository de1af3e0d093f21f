/*
 * Learns the outputs of a file section by section and checks that later passes over the same
 * places bring the same outputs. The current place, here_, holds the section, the number of
 * outputs seen in it and the number of rows. Section moves it to the next section, Put steps it by
 * one output and either compares or learns, and ReturnTo sets it back. Differences go through
 * Count, which counts them all but keeps only the first ones. Seal belongs after a complete first
 * pass, since from then on extra or missing sections count as differences.
 */
#include "refhost/return_oracle.h"

namespace refhost {
namespace {

// Enough to read what went wrong: a pass that went wrong keeps differing.
constexpr size_t kKeptMismatches = 1000;

// Outputs that belong to a row of the section rather than to the section.
bool AtRow(OutKind kind) {
  return kind == OutKind::kScanLine || kind == OutKind::kBreak ||
         kind == OutKind::kFatalError;
}

// A break is about the row it follows, anything else about the next row.
long RowOf(OutKind kind, long rowsBefore) {
  // After three rows rowsBefore is 3: a break is then about row 2, the one just delivered, and a
  // fatal error about row 3. A break before the first row stays at row 0.
  return kind == OutKind::kBreak && rowsBefore > 0 ? rowsBefore - 1
                                                   : rowsBefore;
}

std::string Name(OutKind kind, int32_t value) {
  switch (kind) {
  case OutKind::kScanLine:
    return "a row";
  case OutKind::kBreak:
    return "break " + std::to_string(value);
  case OutKind::kFatalError:
    return "fatal error " + std::to_string(value);
  case OutKind::kSectionKind:
    return "section kind " + std::to_string(value);
  default:
    return OutKindName(kind);
  }
}

std::string Size(const BitmapHeader &h) {
  return std::to_string(h.width) + "x" + std::to_string(h.height);
}

} // namespace

// Multiplication wraps modulo 2^64, which is defined for unsigned values. With size 0 nothing is
// read and the start value comes back, so empty rows compare equal.
uint64_t HashBytes(const void *bytes, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// The old section is closed first, while here_ still points into it. If the new one is not known
// yet and the oracle is unsealed, an empty entry is added for Put to fill.
bool ReturnOracle::Section() {
  bool same = SectionEnds();
  here_ = Place{here_.section + 1, 0, 0};
  if (At(here_.section) != nullptr)
    return same;
  if (!sealed_) {
    sections_.emplace_back();
    return same;
  }
  // Nothing of it is compared: one difference says it all.
  if (ReturnMismatch *m = Count(here_.section, 0, false))
    m->what = "is not in the first pass";
  return false;
}

// The header itself goes along with its hash, so that Put can keep it for HeaderOf and name both
// sizes when they differ.
bool ReturnOracle::Header(const BitmapHeader &header) {
  return Put(Item{OutKind::kBitmapHeader, 0, HashBytes(&header, sizeof header)},
             &header);
}

bool ReturnOracle::Row(const uint8_t *row, size_t size) {
  return Put(OutKind::kScanLine, 0, HashBytes(row, size));
}

bool ReturnOracle::Put(OutKind kind, int32_t value, uint64_t hash) {
  return Put(Item{kind, value, hash}, nullptr);
}

// Row bytes are taken from e.row, which a recorder that keeps no events leaves empty. All rows
// then hash alike, so a host of that sort has to pass the bytes to Row itself.
bool ReturnOracle::Output(const OutEvent &e) {
  switch (e.kind) {
  case OutKind::kBitmapHeader:
    return Header(e.header);
  case OutKind::kScanLine:
    return Row(e.row.data(), e.row.size());
  case OutKind::kPaletteEntry:
    // Packs the colour into the value, so red 255, green 128, blue 0 becomes 0xFF8000 and entries
    // compare without a hash.
    return Put(e.kind, e.rgb.r << 16 | e.rgb.g << 8 | e.rgb.b);
  default:
    return Put(e.kind, e.value);
  }
}

// Compares by position: the n-th output of a section is held against the n-th one known. The place
// moves on after a difference too, so one missing output can make those behind it differ as well.
bool ReturnOracle::Put(const Item &got, const BitmapHeader *header) {
  // Output in a section the first pass did not have has nothing to be held
  // to.
  if (At(here_.section) == nullptr)
    return true;
  // Entry 0 holds what came before the first section, which has number -1, hence the + 1.
  Known &s = sections_[here_.section + 1];
  const size_t at = here_.item++;
  const long row = RowOf(got.kind, here_.row);
  if (got.kind == OutKind::kScanLine)
    ++here_.row;
  if (at < s.items.size()) {
    const Item &want = s.items[at];
    if (got == want)
      return true;
    // Palette or header output on either side makes the difference one about the whole section,
    // even if the other side is a row.
    ReturnMismatch *m =
        Count(here_.section, row, AtRow(got.kind) && AtRow(want.kind));
    // Enough differences are kept already. This one has been counted, and the result is still
    // false.
    if (m == nullptr)
      return false;
    const bool sameKind = got.kind == want.kind;
    if (sameKind && got.kind == OutKind::kScanLine)
      m->what = "differs";
    else if (sameKind && got.kind == OutKind::kPaletteEntry)
      m->what = "palette differs";
    else if (sameKind && got.kind == OutKind::kBitmapHeader)
      m->what = header != nullptr && Size(*header) != Size(s.header)
                    ? "BitmapHeader " + Size(*header) + " instead of " +
                          Size(s.header)
                    : "BitmapHeader differs";
    else if (sameKind)
      m->what = Name(got.kind, got.value) + " instead of " +
                std::to_string(want.value);
    else
      m->what = Name(got.kind, got.value) + " instead of " +
                Name(want.kind, want.value);
    return false;
  }
  // Past all that is known, output is learnt only while the section is open and the oracle
  // unsealed. The `ended` test applies during the first pass as well: output after a closing break
  // is a difference even there.
  if (s.ended || sealed_) {
    if (ReturnMismatch *m = Count(here_.section, row, AtRow(got.kind)))
      m->what = Name(got.kind, got.value) +
                (s.ended ? " after the section's end"
                         : " past where the first pass stopped");
    return false;
  }
  s.items.push_back(got);
  if (header != nullptr && !s.haveHeader) {
    s.haveHeader = true;
    s.header = *header;
  }
  s.rows += got.kind == OutKind::kScanLine;
  s.ended = got.kind == OutKind::kBreak &&
            (got.value == VW_BREAK_END || got.value == VW_BREAK_SECTION);
  return true;
}

// Compares the place reached with the outputs known for the section; during a first pass the two
// are level and nothing is reported. If 4 of 9 rows came, the difference is "4 rows instead of 9"
// for the whole section. If the row counts agree, it names the next output that is missing, at its
// row.
bool ReturnOracle::SectionEnds() {
  if (At(here_.section) == nullptr)
    return true;
  const Known &s = *At(here_.section);
  if (here_.item >= s.items.size())
    return true;
  const Item &next = s.items[here_.item];
  ReturnMismatch *m =
      Count(here_.section, RowOf(next.kind, here_.row), here_.row == s.rows);
  if (m != nullptr && here_.row != s.rows)
    m->what = std::to_string(here_.row) + " rows instead of " +
              std::to_string(s.rows);
  else if (m != nullptr)
    m->what = "ends before " + Name(next.kind, next.value);
  // Said once: the pass has left the section.
  here_.item = s.items.size();
  here_.row = s.rows;
  return false;
}

// Reports only the next section as missing, however many are left. Before Seal a later section is
// no difference, as the host may stop early.
bool ReturnOracle::FileEnds() {
  bool same = SectionEnds();
  if (!sealed_ || At(here_.section + 1) == nullptr)
    return same;
  if (ReturnMismatch *m = Count(here_.section + 1, 0, false))
    m->what = "did not come";
  return false;
}

// The result points into sections_, so it may become invalid when Section adds an entry.
const BitmapHeader *ReturnOracle::HeaderOf(long section) const {
  const Known *s = At(section);
  return s != nullptr && s->haveHeader ? &s->header : nullptr;
}

const ReturnOracle::Known *ReturnOracle::At(long section) const {
  const size_t i = static_cast<size_t>(section + 1);
  return section >= -1 && i < sections_.size() ? &sections_[i] : nullptr;
}

// The caller fills in `what` at once, because the pointer into kept_ holds only until the next
// difference is added. The total goes on rising after the list is full.
ReturnMismatch *ReturnOracle::Count(long section, long row, bool atRow) {
  ++mismatchCount_;
  if (kept_.size() >= kKeptMismatches)
    return nullptr;
  kept_.push_back(ReturnMismatch{section, row, atRow, std::string()});
  return &kept_.back();
}

} // namespace refhost
