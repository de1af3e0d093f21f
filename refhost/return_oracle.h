// The return oracle. A host that records a place (VwStreamTell, VwGetData),
// goes on and later comes back (VwSetData, VwStreamSeek) must be handed,
// from there on, what it was handed after that place the first time: the
// same headers, rows and breaks, and whatever else the host compares.
//
// The oracle keeps the first pass over every section, one item per output
// (rows and headers by a hash of their bytes), and holds each later pass
// over the same section to it. The host moves the oracle's place as it
// moves the filter's: Section() before every VwStreamSection, ReturnTo()
// with what Here() gave when the host recorded the place it returns to.
// The outputs go in as they come. What no pass has reached yet is learnt,
// what one has is compared; each difference is kept as a ReturnMismatch
// (section, row, what differed) that every host words its own way.
//
//   ReturnOracle oracle;
//   oracle.Section();  VwStreamSection(...);   // outputs: oracle.Output(e)
//   Place p = oracle.Here();  VwStreamTell(...);  VwGetData(...);
//   ...
//   VwSetData(...);  VwStreamSeek(...);  oracle.ReturnTo(p);
//   VwStreamRead(...);                          // compared with the first
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "giffilter/giffilter.h"
#include "refhost/output_recorder.h"

namespace refhost {

struct ReturnMismatch {
  long section = 0; // 0-based, in the order the host met them; -1 before
                    // the first
  long row = 0;     // the row it is about: rows before it, but a break is
                    // about the row it follows
  // false: about the section as a whole (its header or palette, how many
  // rows it had, whether it came at all), not at one row.
  bool atRow = true;
  std::string what; // "differs", "break 3 instead of 8", "4 rows instead of 9"
};

class ReturnOracle {
public:
  // A place in the passes: before the first section, or in a section
  // after so many of its outputs.
  struct Place {
    long section = -1;
    size_t item = 0;
    long row = 0;
  };

  // Each call returns false when what came is not what the first pass had
  // there; the difference is then counted and kept.
  //
  // The host starts the next section (the one after Here()'s). Leaving the
  // current one is SectionEnds().
  bool Section();
  bool Header(const BitmapHeader &header);
  bool Row(const uint8_t *row, size_t size);
  bool Break(int32_t kind) { return Put(OutKind::kBreak, kind); }
  // Any output, rows and headers by the hash of their bytes.
  bool Put(OutKind kind, int32_t value = 0, uint64_t hash = 0);
  // A recorded call: its kind with its value, header, palette entry or row.
  bool Output(const OutEvent &event);

  // The host goes no further in the current section: whatever the first
  // pass had after Here() in it did not come.
  bool SectionEnds();
  // The pass is over: SectionEnds(), and, once Seal()ed, no later section
  // of the first pass is left.
  bool FileEnds();

  Place Here() const { return here_; }
  void ReturnTo(const Place &place) { here_ = place; }
  // The first pass read the whole file: from now on nothing is learnt, and
  // what it did not have is a difference too.
  void Seal() { sealed_ = true; }

  // The first header of a section, nullptr when it had none.
  const BitmapHeader *HeaderOf(long section) const;
  size_t mismatchCount() const { return mismatchCount_; }
  // The first differences (a pass that went wrong goes on differing).
  const std::vector<ReturnMismatch> &mismatches() const { return kept_; }

private:
  struct Item {
    OutKind kind;
    int32_t value;
    uint64_t hash;
    bool operator==(const Item &o) const {
      return kind == o.kind && value == o.value && hash == o.hash;
    }
  };
  struct Known {
    std::vector<Item> items;
    bool haveHeader = false;
    BitmapHeader header{};
    bool ended = false; // a break of kind 2 or 3 came
    long rows = 0;
  };

  bool Put(const Item &got, const BitmapHeader *header);
  // The first pass of a section (-1: what came before the first one),
  // nullptr for one it did not have.
  const Known *At(long section) const;
  // Counts a difference; the one to fill in, or nullptr once enough are
  // kept.
  ReturnMismatch *Count(long section, long row, bool atRow);

  std::vector<Known> sections_ = std::vector<Known>(1);
  Place here_;
  bool sealed_ = false;
  size_t mismatchCount_ = 0;
  std::vector<ReturnMismatch> kept_;
};

// FNV-1a over the bytes: what the oracle keeps of a row or a header.
uint64_t HashBytes(const void *bytes, size_t size);

} // namespace refhost
