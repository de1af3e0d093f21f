// The command's host side: it loads the filter library at run time, finds
// every routine through the routine table, drives one stream per file and
// records everything the filter hands over.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "giffilter/giffilter.h"
#include "input.h"
#include "refhost/filter_api.h"

namespace gft {

// The filter library as a foreign host sees it: one exported name to look
// up, everything else from the table that name fills in.
class Library : public refhost::FilterApi {
public:
  Library() = default;
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;
  ~Library();

  // Loads the library and checks its routine table; on failure `error`
  // says why and the object stays unusable.
  bool Load(const std::string &path, std::string *error);
  const std::string &path() const { return path_; }

  // The build stamp the library reports (query 8 and 9), or "".
  std::string BuildStamp() const;

  VwGetInfoFn getInfo = nullptr;

private:
  void *handle_ = nullptr;
  std::string path_;
};

// Where the library is looked for when --library is not given: beside the
// executable, then in the installed layout's lib directory, then by name.
std::vector<std::string> DefaultLibraryCandidates();

struct FatalReport {
  int32_t code = 0;
  int section = 0;   // 1-based; 0 while the stream was being opened
  int row = 0;       // rows of that section the host had received
  std::string phase; // "open", "section start" or "read"
  // The report is about the section's image data: it came during
  // VwStreamSection or while VwStreamRead handed out the section's rows.
  // One that comes after the last row was handed out and before its break
  // belongs to the search for the next image, not to the rows.
  bool aboutRows = false;
};

// The largest image the filter hands out rows for; larger ones are sections
// without rows.
constexpr uint32_t kMaxRowWidth = 4096;
constexpr uint32_t kMaxRowHeight = 32767;

struct Section {
  bool sawKind = false;
  int32_t kindArgs[3] = {0, 0, 0}; // OutSectionKind's three values
  int kindCalls = 0;
  bool sawHeader = false;
  int headerCalls = 0;
  BitmapHeader header{};
  int paletteBegins = 0;
  int paletteEnds = 0;
  std::vector<uint8_t> palette; // r, g, b per entry, as handed over
  // Rows as received, with the bits past the last pixel cleared: the filter
  // leaves them unspecified, and no reader of a row may depend on them.
  std::vector<std::vector<uint8_t>> rows;
  std::vector<int32_t> breaks; // kind of every OutBreak, in order
  bool ended = false;          // a break of kind 2 or 3 closed it
  int32_t endKind = 0;
  // OutFatalError reports about the image data (FatalReport::aboutRows)
  // and the first of them: a damaged image may still deliver all its rows,
  // the ones its data did not fill as zero rows.
  uint32_t damageReports = 0;
  FatalReport firstDamage;
  // Set when every report about the image came at its start and the rows
  // then all came from its data (the command's own decoding of the data
  // holds every pixel): a warning, not damage. Says what was reported.
  std::string warning;

  uint32_t RowBytes() const;
  // Every row of the header's height arrived and a final break closed it.
  // A break of kind 2 before the last row is how the filter says that the
  // image data ran out.
  bool Complete() const {
    if (!sawHeader || !ended)
      return false;
    // An image without pixels has no rows to deliver.
    if (header.width == 0 || header.height == 0)
      return rows.empty();
    return rows.size() == header.height;
  }
  uint32_t PaletteCount() const {
    return static_cast<uint32_t>(palette.size() / 3);
  }
  bool Damaged() const { return damageReports != 0 && warning.empty(); }
  // Larger than the filter hands out rows for: its report at the section's
  // start says so, not that the data is damaged.
  bool TooLarge() const {
    return sawHeader &&
           (header.width > kMaxRowWidth || header.height > kMaxRowHeight);
  }
};

struct FileResult {
  std::string path;
  bool readable = false; // the file could be opened and read by the host
  std::string hostError; // why not, when it could not
  // VwStreamOpen returned 0 and reported nothing: the filter took the file.
  bool opened = false;
  int16_t openStatus = 0;
  bool gifSignature = true; // the file starts with "GIF" (checked on failure)
  uint8_t fileInfo[VW_FILE_INFO_SIZE] = {0};
  std::vector<Section> sections;
  std::vector<FatalReport> fatals;
  // What the filter did outside the call sequence a host expects: extra
  // rows, missing breaks, writes beyond a record, a call budget run out.
  std::vector<std::string> problems;
  bool noImage = false; // the stream holds no image at all
  // The command's own reading of the file's blocks, apart from the filter.
  GifStructure gif;
  // Notes on what the filter reported or left, none of them a failure:
  // reports at an image's start whose rows all came, bytes after the last
  // image.
  std::vector<std::string> warnings;

  bool Failed() const;
  // A report about the rows of a section whose report is only a warning.
  bool Warned(const FatalReport &f) const;
  // The lines for stderr, none when nothing failed: one for every section
  // whose image data was reported damaged, and one for whatever else went
  // wrong.
  std::vector<std::string> FailureMessages() const;
  // The same lines joined by "; ", "" when nothing failed.
  std::string FailureMessage() const;
  // The warnings of the sections ("section 2: ...") and of the file.
  std::vector<std::string> WarningMessages() const;
};

// How the host answers OutBreak.
enum class ReadMode {
  Straight,  // 0 after every ordinary row: one call reads a whole section
  Piecewise, // nonzero after every row: one call per row
};

// Reads a whole file: every section, every row.
FileResult ReadFile(Library &lib, const Input &input, ReadMode mode);

struct VerifyReport {
  FileResult straight;
  size_t piecewiseRows = 0;
  size_t placesRecorded = 0;
  size_t placesRestored = 0;
  std::vector<std::string> differences;
  std::vector<std::string> problems; // problems of the second and third read
};

// Straight read, piecewise read, then a return to every recorded place in
// shuffled order: at most maxRestores of them (0: all), and, when
// maxRowBytes is not 0, no more than the places whose rebuilds re-produce
// about that many row bytes in all (a return rebuilds its image from the
// first row, so on large images each one costs a whole decode).
VerifyReport VerifyFile(Library &lib, const Input &input, size_t maxRestores,
                        uint64_t maxRowBytes);

// CRC-32 of the PNG/zlib polynomial, continuing from `crc`.
uint32_t Crc32(const uint8_t *data, size_t size, uint32_t crc = 0);

} // namespace gft
