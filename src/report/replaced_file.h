// A file written under a temporary name next to its destination and renamed
// into place only when it is whole: a failed write leaves the destination as
// it was and no temporary file behind. For writers that want a file name
// (libxlsxwriter); the PDF writes through QSaveFile instead.
#pragma once

#include <optional>
#include <string>

namespace ravex::report {

class ReplacedFile {
  public:
    explicit ReplacedFile(std::string path);
    ~ReplacedFile();  // removes the temporary file unless committed
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // Creates the empty temporary file (mode 0666 less the umask); the reason
    // when it cannot.
    std::optional<std::string> Create();
    const std::string& TemporaryPath() const { return temporary_; }
    // Flushes the temporary file to disk and renames it over the
    // destination; the reason when either fails (the temporary is removed).
    std::optional<std::string> Commit();

  private:
    std::string path_;
    std::string temporary_;
    bool committed_ = false;
};

}  // namespace ravex::report
