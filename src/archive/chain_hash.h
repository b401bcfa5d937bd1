// The hash chains of downloads and audit entries: the canonical bytes each
// row is hashed as. Changing anything here changes every stored hash.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include <cstdint>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "archive/stored_record.h"

namespace ravex::archive {

// The hash before the first entry of a chain.
inline const std::string kGenesisHash(64, '0');

// The canonical serialisation the chains hash: every field as its length,
// a colon and its UTF-8 bytes; a NULL as "~". No two different rows give the
// same bytes.
class Canon {
  public:
    Canon& Text(const std::string& s) {
        bytes_ += QByteArray::number(qsizetype(s.size()));
        bytes_ += ':';
        bytes_.append(s.data(), qsizetype(s.size()));
        bytes_ += ';';
        return *this;
    }
    Canon& Text(const char* s) { return Text(std::string(s)); }
    Canon& Text(const std::optional<std::string>& s) { return s ? Text(*s) : Null(); }
    Canon& Int(std::int64_t v) { return Text(std::to_string(v)); }
    Canon& Int(const std::optional<std::int64_t>& v) { return v ? Int(*v) : Null(); }
    Canon& Null() {
        bytes_ += "~;";
        return *this;
    }
    // Hashes what was added so far and starts over; keeps memory flat over
    // a long record list.
    void FeedInto(QCryptographicHash& hash) {
        hash.addData(bytes_);
        bytes_.clear();
    }

  private:
    QByteArray bytes_;
};

// One linked record as the download's hash covers it.
struct LinkedRecord {
    std::optional<std::int64_t> loggerId;  // nothing: the link points at no record
    StoredRecord record;
};

void AddRecord(Canon& c, std::int64_t seq, const LinkedRecord& r);
void AddDownloadHead(Canon& c, const Download& d);
std::string AuditHash(const AuditEntry& a);

}  // namespace ravex::archive
