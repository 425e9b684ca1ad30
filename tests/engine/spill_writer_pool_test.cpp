// The pool of open spill writers: files closed to make room and reopened
// later hold the bytes one writer kept open would have written, the number
// open stays bounded, and every error names the capture.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "engine/spill_writer_pool.h"
#include "engine_test_support.h"

using namespace mml_test;

namespace {

// Each round gives every file one turn. With more files than open writers, a file's writer has to
// be closed and reopened between its turns.
struct RoundsCase {
  const char* name;
  int files;
  int rounds;
  int rows_per_round;
  int cell_chars;  // large cells make the writers flush between reopenings
};

}  // namespace

TEST(SpillWriterPool, FilesWrittenInTurnKeepTheirBytes) {
  // The last case writes 40 rows of 2000 characters per turn, about 80 KB, so data reaches the
  // file in the middle of a turn as well.
  const RoundsCase cases[] = {
      {"fewer files than open writers", 3, 5, 2, 4},
      {"files beyond the open writers, small rows", 100, 6, 3, 4},
      {"files beyond the open writers, flushes between turns", 40, 4, 40, 2000},
  };
  for (const RoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    mml::SpillWriterPool pool(dir / "site.txt");
    // Sized once and not grown, so references to its elements stay valid while the pool works with
    // them.
    std::vector<mml::SpillFile> files(static_cast<std::size_t>(c.files));
    std::vector<std::string> expected(files.size());
    for (int f = 0; f < c.files; ++f) files[f].path = dir / ("f" + std::to_string(f) + ".tsv");
    std::size_t most_open = 0;
    for (int r = 0; r < c.rounds; ++r) {
      for (int f = 0; f < c.files; ++f) {
        for (int k = 0; k < c.rows_per_round; ++k) {
          // The letter depends on file and row, so a row that lands in the wrong file or place
          // shows up in the comparison.
          const std::string cell(static_cast<std::size_t>(c.cell_chars), static_cast<char>('a' + (f + k) % 26));
          const std::string key = std::to_string(r) + "-" + std::to_string(k);
          // Even rows go through write_row, which does the quoting; odd rows are passed as
          // finished text with their own line end. Both must reach the file in the order of the
          // calls.
          if (k % 2 == 0) {
            pool.write_row(files[f], {u32(key), u32(cell), U"引\"号"});
            // The quote inside the cell is doubled and the cell wrapped in quotes.
            expected[f] += key + "\t" + cell + "\t\"引\"\"号\"\n";
          } else {
            const std::string line = key + "\t" + cell + "\n";
            pool.write_encoded(files[f], line);
            expected[f] += line;
          }
        }
        most_open = std::max(most_open, pool.open_count());
      }
    }
    // Files must be closed before they are read, or rows still held by a writer would be absent.
    // Some were already closed to make room, and close has to accept those too.
    for (auto& file : files) pool.close(file);
    EXPECT_LE(most_open, pool.max_open());
    EXPECT_EQ(pool.open_count(), 0u);
    for (int f = 0; f < c.files; ++f) EXPECT_EQ(read_bytes(files[f].path), expected[f]) << "file " << f;
  }
}

TEST(SpillWriterPool, ErrorsNameTheSpillFileAndTheCapture) {
  TempDir dir;
  const auto capture = dir / "site.txt";
  const std::string named = " (capture: " + capture.string() + ")";
  struct ErrorCase {
    const char* name;
    std::function<void(mml::SpillWriterPool&, std::vector<mml::SpillFile>&)> run;
    std::string message;
  };
  // The folder "no" is never created, so opening a file in it fails.
  const auto missing = dir / "no" / "f.tsv";
  const auto gone = dir / "gone.tsv";
  const ErrorCase cases[] = {
      {"a spill file that cannot be created",
       [&](mml::SpillWriterPool& pool, std::vector<mml::SpillFile>& files) {
         files[0].path = missing;
         pool.write_row(files[0], {U"a"});
       },
       "cannot create file for writing: " + missing.string() + ": No such file or directory" + named},
      {"a spill file removed while closed to make room",
       [&](mml::SpillWriterPool& pool, std::vector<mml::SpillFile>& files) {
         files[0].path = gone;
         pool.write_row(files[0], {U"a"});
         // Writing to all the other files, as many as may be open at once, pushes out the writer
         // of files[0]. Only then does removing its file matter.
         for (std::size_t f = 1; f < files.size(); ++f) {
           files[f].path = dir / ("f" + std::to_string(f) + ".tsv");
           pool.write_row(files[f], {U"b"});
         }
         std::filesystem::remove(gone);
         // Reopening must not create the file anew: that would silently lose the row written
         // before, so a vanished file is an error.
         pool.write_row(files[0], {U"c"});
       },
       "cannot open file for appending: " + gone.string() + ": No such file or directory" + named},
      {"a failed write when a spill file is closed",
       [&](mml::SpillWriterPool& pool, std::vector<mml::SpillFile>& files) {
         // On Linux /dev/full opens normally, but writes to it fail with "No space left on
         // device".
         files[0].path = "/dev/full";
         pool.write_row(files[0], {U"a"});
         pool.close(files[0]);
       },
       "file write failed: /dev/full: No space left on device" + named},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    mml::SpillWriterPool pool(capture);
    // One file more than the pool keeps open, which the case with the removed file needs.
    std::vector<mml::SpillFile> files(pool.max_open() + 1);
    try {
      c.run(pool, files);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // The whole text is compared: action, spill file, system reason and the capture at the end.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}
