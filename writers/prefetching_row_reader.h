// PrefetchingRowReader: reads one staged TSV file on a thread of its own and hands
// its rows on in batches, so that decoding the file overlaps the work done
// with each row (worksheet XML, shared-string lookups). A few batches of a few
// thousand rows are in flight at most: memory stays bounded whatever the size
// of the file.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mml {

class DelimitedFileReader;

class PrefetchingRowReader {
 public:
  // Opens the file on the calling thread ("cannot open file for reading").
  // With utf8 set the reading thread also encodes every field as UTF-8, for
  // next_utf8().
  explicit PrefetchingRowReader(const std::filesystem::path& tsv, bool utf8 = false);
  ~PrefetchingRowReader();

  PrefetchingRowReader(const PrefetchingRowReader&) = delete;
  PrefetchingRowReader& operator=(const PrefetchingRowReader&) = delete;

  // The next row, valid until the following call; null at the end of the
  // file. Rethrows a failure of the reading thread.
  const std::vector<std::u32string>* next();
  // The same row as UTF-8 fields (only when opened with utf8).
  const std::vector<std::string>* next_utf8();

 private:
  struct Batch {
    std::vector<std::vector<std::u32string>> rows;
    std::vector<std::vector<std::string>> utf8_rows;
    std::size_t count = 0;
    bool last = false;
  };

  void run();
  bool advance();

  std::unique_ptr<DelimitedFileReader> reader_;
  bool utf8_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> full_;
  std::deque<std::unique_ptr<Batch>> free_;
  std::unique_ptr<Batch> current_;
  std::size_t position_ = 0;
  bool stop_ = false;
  bool ended_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace mml
