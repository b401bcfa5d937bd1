#include "archive/spool.h"

#include "archive/stored_record.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace ravex::archive {

namespace {

constexpr char kFormat[] = "ravextool-spooled-download";
// Version 2 files keep the role of a download made in controlled mode; a
// file without one is written as version 1, which every earlier program
// reads, and both are read.
constexpr int kFormatVersion = 1;
constexpr int kFormatVersionWithRole = 2;
constexpr char kSuffix[] = ".download.json";

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string S(const QJsonValue& v) {
    return v.toString().toStdString();
}
QJsonValue Opt(const std::optional<std::string>& s) {
    return s ? QJsonValue(Q(*s)) : QJsonValue(QJsonValue::Null);
}
std::optional<std::string> OptS(const QJsonValue& v) {
    if (v.isNull() || v.isUndefined())
        return std::nullopt;
    return S(v);
}

// A value of the file in tenths, as the archive has always rounded it.
int Tenths(const QJsonValue& v) {
    return static_cast<int>(ToTenths(v.toDouble()));
}
// A label's second channel that it does not have, in tenths.
constexpr int kLabelNoChannel2 = -1000;

QByteArray Encoded(const std::string& path) {
    return QFile::encodeName(Q(path));
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(Encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QJsonObject ToJson(const ArchiveLocation& at, const DownloadMeta& meta,
                   const device::DownloadedHistory& h, const std::string& resultText) {
    QJsonObject m{{"when", Q(meta.whenUtc)},
                  {"user", Q(meta.user)},
                  {"link", Q(meta.link)},
                  {"address", meta.address},
                  {"kind", QString(protocol::LoggerKindName(meta.kind))},
                  {"hardware_version", Opt(meta.hardwareVersion)},
                  {"software_version", Opt(meta.softwareVersion)},
                  {"logger_name", Opt(meta.loggerName)}};
    if (meta.role)
        m.insert("role", Q(*meta.role));
    // Records as the list shows them: the time text and the values, -100.0 for
    // a label's missing second channel; a one-channel logger's has none.
    QJsonArray records;
    for (const auto& r : h.records)
        records.append(QJsonArray{
            Q(protocol::StampText(r.stamp)), FromTenths(r.channel1),
            r.channel2 ? QJsonValue(FromTenths(*r.channel2)) : QJsonValue(QJsonValue::Null)});
    QJsonArray ids;
    for (int id : h.labelIds) ids.append(id);
    QJsonArray labels;
    for (const auto& label : h.labels) {
        QJsonArray rows;
        for (const auto& r : label)
            rows.append(QJsonArray{Q(protocol::StampText(r.stamp)), FromTenths(r.channel1),
                                   FromTenths(r.channel2.value_or(kLabelNoChannel2)),
                                   r.alarm.value_or(0)});
        labels.append(rows);
    }
    const QByteArray bulk(reinterpret_cast<const char*>(h.bulk.data()), qsizetype(h.bulk.size()));
    return {{"format", kFormat},
            {"version", meta.role ? kFormatVersionWithRole : kFormatVersion},
            {"archive", Q(at.Display())},
            {"meta", m},
            {"result", Q(resultText)},
            {"records", records},
            {"label_ids", ids},
            {"labels", labels},
            {"checksum_bad", h.checksumBad},
            {"bulk", QString::fromLatin1(bulk.toBase64())}};
}

// A kept download from its file's bytes; the reason when they are not one.
std::variant<SpooledDownload, std::string> FromJson(const QByteArray& bytes) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (doc.isNull())
        return "不是暂存的下载（" + parse.errorString().toStdString() + "）";
    const QJsonObject o = doc.object();
    if (o.value("format").toString() != kFormat)
        return std::string("不是暂存的下载");
    const int version = o.value("version").toInt();
    if (version != kFormatVersion && version != kFormatVersionWithRole)
        return "暂存格式版本 " + std::to_string(o.value("version").toInt()) + " 不是本程序的";
    SpooledDownload d;
    d.archive = S(o.value("archive"));
    const QJsonObject m = o.value("meta").toObject();
    d.meta.whenUtc = S(m.value("when"));
    d.meta.user = S(m.value("user"));
    if (version == kFormatVersionWithRole)
        d.meta.role = OptS(m.value("role"));
    d.meta.link = S(m.value("link"));
    d.meta.address = m.value("address").toInt();
    const auto kind = protocol::ParseLoggerKind(S(m.value("kind")));
    if (!kind)
        return "记录仪类型 " + S(m.value("kind")) + " 不明";
    d.meta.kind = *kind;
    d.meta.hardwareVersion = OptS(m.value("hardware_version"));
    d.meta.softwareVersion = OptS(m.value("software_version"));
    d.meta.loggerName = OptS(m.value("logger_name"));
    d.resultText = S(o.value("result"));
    for (const QJsonValue& v : o.value("records").toArray()) {
        const QJsonArray r = v.toArray();
        if (r.size() != 3)
            return std::string("记录的格式不对");
        const auto stamp = protocol::ParseRecordStampText(S(r[0]));
        if (!stamp)
            return std::string("记录的格式不对");
        protocol::Record record{*stamp, Tenths(r[1]), std::nullopt, std::nullopt};
        // Older files hold a one-channel logger's channel 2 as a number: it
        // never was a reading.
        if (!r[2].isNull() && protocol::HasChannel2(protocol::ChannelCount(d.meta.kind)))
            record.channel2 = Tenths(r[2]);
        d.history.records.push_back(record);
    }
    for (const QJsonValue& v : o.value("label_ids").toArray()) d.history.labelIds.push_back(v.toInt());
    for (const QJsonValue& label : o.value("labels").toArray()) {
        auto& rows = d.history.labels.emplace_back();
        for (const QJsonValue& v : label.toArray()) {
            const QJsonArray r = v.toArray();
            if (r.size() != 4)
                return std::string("标签记录的格式不对");
            const auto stamp = protocol::ParseRecordStampText(S(r[0]));
            if (!stamp)
                return std::string("标签记录的格式不对");
            protocol::Record record{*stamp, Tenths(r[1]), Tenths(r[2]), r[3].toInt()};
            if (record.channel2 == kLabelNoChannel2)
                record.channel2.reset();
            rows.push_back(record);
        }
    }
    d.history.checksumBad = o.value("checksum_bad").toBool();
    const QByteArray bulk = QByteArray::fromBase64(o.value("bulk").toString().toLatin1());
    d.history.bulk.assign(bulk.begin(), bulk.end());
    return d;
}

std::vector<QString> SpoolFiles(const ArchiveLocation& at) {
    const QDir folder(Q(SpoolFolder(at)));
    std::vector<QString> files;
    // Names begin with the time they were kept: by name is oldest first.
    for (const QString& name :
         folder.entryList({QString("*") + kSuffix}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        files.push_back(folder.filePath(name));
    return files;
}

}  // namespace

std::string SpoolFolder(const ArchiveLocation& at) {
    if (at.engine == Engine::Sqlite) {
        std::string path = at.path;
        if (path.rfind("file:", 0) == 0) {
            // A URI: its path, without the query.
            path = path.substr(5, path.find('?') == std::string::npos ? std::string::npos
                                                                      : path.find('?') - 5);
            if (path.rfind("//", 0) == 0)
                path = path.substr(path.find('/', 2));
            path = QByteArray::fromPercentEncoding(QByteArray::fromStdString(path)).toStdString();
        }
        return QFileInfo(Q(path)).absoluteFilePath().toStdString() + ".spool";
    }
    return QFileInfo(Q(DefaultArchivePath())).absolutePath().toStdString() + "/spool";
}

std::optional<std::string> SpoolDownload(const ArchiveLocation& at, DownloadMeta meta,
                                         const device::DownloadedHistory& history,
                                         const std::string& resultText, std::string* kept) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (meta.whenUtc.empty())
        meta.whenUtc = now.toString(Qt::ISODate).toStdString();
    const std::string folder = SpoolFolder(at);
    if (!QDir().mkpath(Q(folder)))
        return "无法创建暂存文件夹 " + folder;
    ::chmod(Encoded(folder).constData(), 0700);
    static std::atomic<unsigned> counter{0};
    const std::string name = now.toString("yyyyMMdd'T'HHmmss.zzz").toStdString() + "-" +
                             std::to_string(::getpid()) + "-" + std::to_string(counter++) + kSuffix;
    const std::string file = folder + "/" + name;
    const std::string temp = folder + "/." + name + ".part";
    const QByteArray bytes =
        QJsonDocument(ToJson(at, meta, history, resultText)).toJson(QJsonDocument::Compact);
    const int fd = ::open(Encoded(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return "无法写入暂存文件 " + temp + "：" + std::strerror(errno);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const int writeError = done == bytes.size() ? 0 : errno;
    const bool synced = writeError == 0 && ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced) {
        ::unlink(Encoded(temp).constData());
        return "无法写入暂存文件 " + temp + "：" + std::strerror(writeError ? writeError : syncError);
    }
    if (::rename(Encoded(temp).constData(), Encoded(file).constData()) != 0) {
        const int error = errno;
        ::unlink(Encoded(temp).constData());
        return "无法写入暂存文件 " + file + "：" + std::strerror(error);
    }
    SyncFolder(folder);
    if (kept)
        *kept = file;
    return std::nullopt;
}

int SpooledCount(const ArchiveLocation& at) {
    return int(SpoolFiles(at).size());
}

std::vector<SpooledDownload> ReadSpool(const ArchiveLocation& at, std::vector<std::string>* problems) {
    std::vector<SpooledDownload> out;
    for (const QString& path : SpoolFiles(at)) {
        QFile file(path);
        std::variant<SpooledDownload, std::string> read = std::string("无法读取");
        if (file.open(QIODevice::ReadOnly))
            read = FromJson(file.readAll());
        else if (!file.exists())
            continue;  // another run stored it since the folder was listed
        if (auto* why = std::get_if<std::string>(&read)) {
            if (problems)
                problems->push_back("暂存的下载 " + path.toStdString() + " 无法读取：" + *why +
                                    "（文件保留）");
            continue;
        }
        SpooledDownload d = std::move(std::get<SpooledDownload>(read));
        // A server's spool is shared by the user's server archives.
        if (at.engine == Engine::Postgres && d.archive != at.Display())
            continue;
        d.file = path.toStdString();
        out.push_back(std::move(d));
    }
    return out;
}

ReplayOutcome ReplaySpool(Archive& archive, const accounts::Actor& storer, const ArchiveLocation& at) {
    ReplayOutcome outcome;
    std::vector<std::string> problems;
    std::vector<SpooledDownload> kept = ReadSpool(at, &problems);
    outcome.left = int(problems.size());
    outcome.lines = problems;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const SpooledDownload& d = kept[i];
        // Another run (the window, a timer's collect) may replay the same
        // spool: a file is stored by whoever holds its lock, and only while
        // it is still there, so no download goes in twice.
        const int fd = ::open(Encoded(d.file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;  // stored and removed by another run since it was read
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            // That run goes on through the rest, oldest first.
            outcome.left += int(kept.size() - i);
            outcome.lines.push_back("暂存的下载正由另一程序存入档案（" +
                                    std::to_string(kept.size() - i) + " 个留给它）");
            break;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || info.st_nlink == 0) {
            ::close(fd);
            continue;  // the other run had it stored before this one got the lock
        }
        // The download and its audit entry in one transaction.
        // Stored as the one who downloaded it, as the file keeps them.
        const auto stored = archive.StoreSpooled(storer, d.meta, d.history, d.resultText);
        if (auto* error = std::get_if<std::string>(&stored)) {
            ::close(fd);
            outcome.left += int(kept.size() - i);
            outcome.lines.push_back("暂存的下载仍未能存入档案（保留 " +
                                    std::to_string(kept.size() - i) + " 个）：" + *error);
            break;
        }
        // Removed only now that the archive has it; the lock goes with the
        // descriptor, after the name is gone.
        ::unlink(Encoded(d.file).constData());
        SyncFolder(SpoolFolder(at));
        ::close(fd);
        ++outcome.stored;
        const StoreResult& done = std::get<StoreResult>(stored);
        std::string line = "暂存的下载已存入档案（地址 " + std::to_string(d.meta.address) + "，" +
                           d.meta.link + "，" + d.meta.whenUtc + "）：新记录 " +
                           std::to_string(done.newRecords) + " 条";
        // The operator gave a name the archive keeps for a logger of another
        // kind: said as collect says it, or the download seems to vanish.
        if (done.nameSetAside && d.meta.loggerName)
            line += "；" + NameSetAsideText(*d.meta.loggerName, d.meta.address, d.meta.link);
        outcome.lines.push_back(std::move(line));
    }
    return outcome;
}

}  // namespace ravex::archive
