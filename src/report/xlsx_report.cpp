// WriteXlsx: the report as a workbook of three sheets through libxlsxwriter:
// "数据" (every record), "统计" (the header block, the statistics, the
// interval and the gaps), "超限" (the excursions and their totals). Times are
// date-time cells, figures numbers with the report's decimals. The workbook
// is written in libxlsxwriter's constant-memory mode: each row goes to the
// sheet's temporary file when the next begins (so every sheet is written row
// by row, top down), and texts are inline strings instead of a shared table;
// a reader sees the same cells.
#include <xlsxwriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/figures.h"
#include "report/replaced_file.h"
#include "report/report.h"
#include "report/report_texts.h"

namespace ravex::report {

namespace {

using analysis::Minutes;
using analysis::Quantity;

// Stands in a cell whose figure does not exist, so that it can't be mistaken for zero.
constexpr const char* kDash = "—";

// libxlsxwriter tells of a failure on stderr as well ("[ERROR][…]: … 'r.xlsx.tmp-…'"),
// and has no setting to stop it. The failure comes back as its return value,
// which becomes one message naming the operator's file, so the library's own
// lines are caught while one of its calls that may print runs: stderr (fd 2)
// points at a scratch file and is put back when the hold ends. Only those
// calls are held, never the row stream between them: the archive tells of a
// wait on stderr while it hands the rows over, and other threads write there too.
class LibraryStderrHold {
  public:
    LibraryStderrHold() {
        std::fflush(stderr);
        saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        scratch_ = std::tmpfile();
        if (saved_ >= 0 && scratch_ != nullptr) {
            held_ = ::dup2(::fileno(scratch_), STDERR_FILENO) >= 0;
        }
    }
    ~LibraryStderrHold() {
        Release();
        if (scratch_ != nullptr) {
            std::fclose(scratch_);
        }
    }
    LibraryStderrHold(const LibraryStderrHold&) = delete;
    LibraryStderrHold& operator=(const LibraryStderrHold&) = delete;

    // Puts stderr back; what the library printed meanwhile.
    std::string Release() {
        std::fflush(stderr);
        if (held_) {
            ::dup2(saved_, STDERR_FILENO);
            held_ = false;
        }
        if (saved_ >= 0) {
            ::close(saved_);
            saved_ = -1;
        }
        std::string printed;
        if (scratch_ != nullptr && std::fseek(scratch_, 0, SEEK_SET) == 0) {
            char buffer[512];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, scratch_)) > 0 &&
                   printed.size() < 64 * 1024) {
                printed.append(buffer, n);
            }
        }
        return printed;
    }

  private:
    int saved_ = -1;
    std::FILE* scratch_ = nullptr;
    bool held_ = false;
};

// The system's reason the library printed with a failed file operation
// ("… System error = File too large"), read at the moment it failed; empty
// when it printed none.
std::string SystemReason(const std::string& printed) {
    const std::string mark = "System error = ";
    const std::size_t at = printed.rfind(mark);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + mark.size();
    const std::size_t end = printed.find_first_of("\r\n", from);
    std::string reason = printed.substr(from, end == std::string::npos ? end : end - from);
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason;
}

// The cells of one sheet; the first failing call is kept and every later one
// is skipped, so the workbook reports why it is not whole.
class Sheet {
  public:
    Sheet(lxw_worksheet* sheet, lxw_error& error) : sheet_(sheet), error_(error) {}

    // With an empty text and no format libxlsxwriter writes no cell and reports no error, so a
    // header field left blank does not fail the workbook.
    void Text(lxw_row_t row, lxw_col_t col, const std::string& text, lxw_format* format = nullptr) {
        if (error_ == LXW_NO_ERROR) {
            error_ = worksheet_write_string(sheet_, row, col, text.c_str(), format);
        }
    }
    void Number(lxw_row_t row, lxw_col_t col, double value, lxw_format* format = nullptr) {
        if (error_ == LXW_NO_ERROR) {
            error_ = worksheet_write_number(sheet_, row, col, value, format);
        }
    }
    // The seconds are fixed at 0.0 because stamps count whole minutes. The format is required
    // here, unlike in Text and Number: without a date format the cell would show a bare serial
    // number.
    void Time(lxw_row_t row, lxw_col_t col, Minutes m, lxw_format* format) {
        const analysis::CivilTime t = analysis::CivilFromMinutes(m);
        lxw_datetime when = {t.year, t.month, t.day, t.hour, t.minute, 0.0};
        if (error_ == LXW_NO_ERROR) {
            error_ = worksheet_write_datetime(sheet_, row, col, &when, format);
        }
    }
    void Width(lxw_col_t first, lxw_col_t last, double width) {
        if (error_ == LXW_NO_ERROR) {
            error_ = worksheet_set_column(sheet_, first, last, width, nullptr);
        }
    }
    // For library calls that have no wrapper here; they bypass the error check.
    lxw_worksheet* Handle() const { return sheet_; }

  private:
    lxw_worksheet* sheet_;
    // A reference to the one error variable in WriteXlsx, shared by all three sheets: a failure on
    // the first sheet also silences the writes to the other two.
    lxw_error& error_;
};

// Borrowed pointers: the workbook owns the formats and frees them when it is closed.
struct Formats {
    lxw_format* bold = nullptr;
    lxw_format* time = nullptr;
    lxw_format* value = nullptr;
    lxw_format* mkt = nullptr;
    lxw_format* integer = nullptr;
};

// The samples of a report that holds them, as a source.
SampleSource HeldSamples(const ReportInput& input) {
    return [&input](const SampleSink& sink) -> std::optional<std::string> {
        std::vector<std::string> labels;
        for (const SeriesReport& s : input.series) {
            labels.push_back(s.label);
        }
        if (!sink.begin(labels)) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < input.series.size(); ++i) {
            for (const analysis::Sample& sample : input.series[i].samples) {
                if (!sink.sample(i, sample)) {
                    return std::nullopt;
                }
            }
        }
        return std::nullopt;
    };
}

class WorkbookWriter {
  public:
    // `streamed`: the series the rows of `source` belong to, labelled and
    // analysed here as they come; nothing when the input holds them already.
    // `path`: the operator's file, named in every failure of the workbook.
    WorkbookWriter(const ReportInput& input, const SampleSource& source,
                   std::vector<SeriesReport>* streamed, lxw_workbook* book, lxw_error& error,
                   const std::string& path)
        : in_(input),
          path_(path),
          source_(source),
          streamed_(streamed),
          book_(book),
          error_(error),
          quantities_(ReportQuantities(input)),
          labels_(HasLabels(input)) {}

    // Nothing when every sheet was written, else what failed.
    std::optional<std::string> Write() {
        lxw_worksheet* data = nullptr;
        lxw_worksheet* stats = nullptr;
        lxw_worksheet* excursions = nullptr;
        {
            // Each sheet makes its temporary file here, and says so on stderr when it cannot.
            LibraryStderrHold quiet;
            if (!MakeFormats()) {
                return Failed("无法建立工作簿格式");
            }
            data = workbook_add_worksheet(book_, "数据");
            stats = workbook_add_worksheet(book_, "统计");
            excursions = workbook_add_worksheet(book_, "超限");
            const std::string reason = SystemReason(quiet.Release());
            if (data == nullptr || stats == nullptr || excursions == nullptr) {
                return Failed(reason.empty() ? "无法建立工作表" : reason);
            }
        }
        Sheet dataSheet(data, error_);
        Sheet statsSheet(stats, error_);
        Sheet excursionSheet(excursions, error_);
        if (auto failure = Data(dataSheet)) {
            return failure;
        }
        if (error_ != LXW_NO_ERROR) {
            return Failed(lxw_strerror(error_));
        }
        Statistics(statsSheet);
        Excursions(excursionSheet);
        if (error_ != LXW_NO_ERROR) {
            return Failed(lxw_strerror(error_));
        }
        return std::nullopt;
    }

  private:
    std::string Failed(const std::string& reason) const {
        return "无法写入 " + path_ + "：" + reason;
    }

    // Capped at two, so that loops over channels use only the indexes 0 and 1 into the per-channel
    // arrays, however many quantities the kind reports.
    int Channels() const { return int(std::min<std::size_t>(quantities_.size(), 2)); }
    std::string Title(int c) const { return ChannelTitle(c, quantities_[std::size_t(c)]); }

    bool MakeFormats() {
        f_.bold = workbook_add_format(book_);
        f_.time = workbook_add_format(book_);
        f_.value = workbook_add_format(book_);
        f_.mkt = workbook_add_format(book_);
        f_.integer = workbook_add_format(book_);
        // All five are tested before any is configured, as the format setters below would
        // dereference a null pointer.
        if (!f_.bold || !f_.time || !f_.value || !f_.mkt || !f_.integer) {
            return false;
        }
        format_set_bold(f_.bold);
        format_set_num_format(f_.time, "yyyy-mm-dd hh:mm");
        // Affects the display only: the cell keeps the full value, so 5.26 shows as 5.3 but still
        // calculates as 5.26.
        format_set_num_format(f_.value, "0.0");
        format_set_num_format(f_.mkt, "0.00");
        format_set_num_format(f_.integer, "0");
        return true;
    }

    // Writes a dash as text when there is no value; the format applies to the number alone.
    void OptionalValue(Sheet& sheet, lxw_row_t row, lxw_col_t col, const std::optional<double>& v,
                       lxw_format* format) {
        if (v) {
            sheet.Number(row, col, *v, format);
        } else {
            sheet.Text(row, col, kDash);
        }
    }

    // The "数据" rows; nothing, or why the samples could not be read.
    std::optional<std::string> Data(Sheet& sheet) {
        lxw_col_t col = 0;
        sheet.Text(0, col++, "序号", f_.bold);
        if (labels_) {
            sheet.Text(0, col++, "标签ID", f_.bold);
        }
        const lxw_col_t timeCol = col;
        sheet.Text(0, col++, "时间", f_.bold);
        for (int c = 0; c < Channels(); ++c) {
            sheet.Text(0, col++, Title(c), f_.bold);
        }
        if (labels_) {
            sheet.Text(0, col++, "报警", f_.bold);
        }
        worksheet_freeze_panes(sheet.Handle(), 1, 0);
        sheet.Width(timeCol, timeCol, 17);
        sheet.Width(timeCol + 1, timeCol + lxw_col_t(Channels()), 17);

        lxw_row_t row = 1;
        std::vector<std::string> labels;
        std::vector<analysis::FiguresAccumulator> figures;
        SampleSink sink;
        sink.begin = [&](const std::vector<std::string>& given) {
            labels = given;
            if (streamed_ != nullptr) {
                streamed_->clear();
                for (const std::string& label : given) {
                    streamed_->push_back({label, {}, {}});
                    figures.emplace_back(quantities_, in_.options);
                }
            }
            return true;
        };
        sink.sample = [&](std::size_t series, const analysis::Sample& sample) {
            if (series >= labels.size()) {
                return false;
            }
            col = 0;
            sheet.Number(row, col++, double(row), f_.integer);
            if (labels_) {
                sheet.Text(row, col++, labels[series]);
            }
            sheet.Time(row, col++, sample.stamp, f_.time);
            for (int c = 0; c < Channels(); ++c) {
                const std::optional<double>& v = sample.values[std::size_t(c)];
                if (v) {
                    sheet.Number(row, col++, *v, f_.value);
                } else {
                    sheet.Text(row, col++, "ERR");
                }
            }
            if (labels_) {
                sheet.Text(row, col++, AlarmText(sample.alarm));
            }
            if (streamed_ != nullptr) {
                figures[series].Add(sample);
            }
            ++row;
            return error_ == LXW_NO_ERROR;
        };
        if (auto failure = source_(sink)) {
            return failure;
        }
        if (streamed_ != nullptr) {
            for (std::size_t i = 0; i < figures.size(); ++i) {
                (*streamed_)[i].analysis = figures[i].Finish();
            }
        }
        return std::nullopt;
    }

    void Statistics(Sheet& sheet) {
        sheet.Width(0, 0, 22);
        sheet.Width(1, 8, 17);
        lxw_row_t row = 0;
        const auto field = [&](const std::string& name, const std::string& value) {
            sheet.Text(row, 0, name, f_.bold);
            sheet.Text(row++, 1, value);
        };
        sheet.Text(row++, 0, "温湿度记录报告", f_.bold);
        field("单位", in_.header.company);
        field("存放地点", in_.header.storageLocation);
        field("记录仪名称", in_.header.loggerName);
        field("负责人", in_.header.responsible);
        sheet.Text(row, 0, "地址", f_.bold);
        sheet.Number(row++, 1, in_.logger.address, f_.integer);
        field("类型", KindText(in_.logger.kind));
        field("连接", in_.logger.link);
        if (in_.logger.hardwareVersion) {
            field("硬件版本", *in_.logger.hardwareVersion);
        }
        if (in_.logger.softwareVersion) {
            field("软件版本", *in_.logger.softwareVersion);
        }
        if (const std::optional<Period> period = ReportPeriod(in_)) {
            sheet.Text(row, 0, "记录期间", f_.bold);
            sheet.Time(row, 1, period->from, f_.time);
            sheet.Text(row, 2, "至");
            sheet.Time(row++, 3, period->to, f_.time);
        } else {
            field("记录期间", kDash);
        }
        sheet.Text(row, 0, "记录数", f_.bold);
        sheet.Number(row++, 1, ReportRecordCount(in_), f_.integer);
        IntervalRow(sheet, row, ReportInterval(in_));
        sheet.Text(row, 0, "ΔH (kJ/mol)", f_.bold);
        sheet.Number(row++, 1, in_.options.activationEnergyKj);
        for (int c = 0; c < Channels(); ++c) {
            field(Title(c) + " 上下限", LimitsText(in_.options.limits[std::size_t(c)]));
        }
        if (!in_.limitsSource.empty()) {
            field("限值来源", in_.limitsSource);
        }
        if (!in_.generatedAt.empty()) {
            field("生成时间", in_.generatedAt);
        }
        if (!in_.checkpoint.empty()) {
            field("档案校验点", in_.checkpoint);
        }

        for (const SeriesReport& s : in_.series) {
            const analysis::Analysis& a = s.analysis;
            ++row;
            if (!s.label.empty()) {
                sheet.Text(row++, 0, "标签 " + s.label, f_.bold);
                sheet.Text(row, 0, "记录数", f_.bold);
                sheet.Number(row++, 1, a.records, f_.integer);
                IntervalRow(sheet, row, a.interval);
            }
            lxw_col_t col = 0;
            for (const char* name : {"通道", "数量", "ERR", "最小值", "最小值时间", "最大值",
                                     "最大值时间", "平均值", "MKT"}) {
                sheet.Text(row, col++, name, f_.bold);
            }
            ++row;
            for (int c = 0; c < Channels(); ++c) {
                const analysis::ChannelStats& st = a.channels[std::size_t(c)];
                sheet.Text(row, 0, Title(c));
                sheet.Number(row, 1, st.count, f_.integer);
                sheet.Number(row, 2, st.missing, f_.integer);
                OptionalValue(sheet, row, 3, st.min ? std::optional(st.min->value) : std::nullopt,
                              f_.value);
                if (st.min) {
                    sheet.Time(row, 4, st.min->at, f_.time);
                } else {
                    sheet.Text(row, 4, kDash);
                }
                OptionalValue(sheet, row, 5, st.max ? std::optional(st.max->value) : std::nullopt,
                              f_.value);
                if (st.max) {
                    sheet.Time(row, 6, st.max->at, f_.time);
                } else {
                    sheet.Text(row, 6, kDash);
                }
                OptionalValue(sheet, row, 7, st.meanRounded, f_.value);
                OptionalValue(
                    sheet, row, 8,
                    quantities_[std::size_t(c)] == Quantity::Temperature ? st.mkt : std::nullopt,
                    f_.mkt);
                ++row;
            }
            ++row;
            if (a.repeatedStamps > 0) {
                sheet.Text(row++, 0, analysis::RepeatedStampsText(a.repeatedStamps), f_.bold);
            }
            if (a.gaps.empty()) {
                sheet.Text(row++, 0, "无记录中断", f_.bold);
                continue;
            }
            col = 0;
            for (const char* name : {"记录中断", "恢复记录", "时长 (分钟)", "时长"}) {
                sheet.Text(row, col++, name, f_.bold);
            }
            ++row;
            for (const analysis::Gap& g : a.gaps) {
                sheet.Time(row, 0, g.start, f_.time);
                sheet.Time(row, 1, g.start + g.length, f_.time);
                sheet.Number(row, 2, double(g.length), f_.integer);
                sheet.Text(row++, 3, analysis::DurationText(g.length));
            }
        }
    }

    // Takes row by reference and moves it on by one whether or not there is an interval, so
    // callers must not advance it themselves. The interval appears both as readable text and as a
    // plain number of minutes that can be calculated with.
    void IntervalRow(Sheet& sheet, lxw_row_t& row, const std::optional<Minutes>& interval) {
        sheet.Text(row, 0, "记录间隔", f_.bold);
        if (interval) {
            sheet.Text(row, 1, analysis::DurationText(*interval));
            sheet.Number(row, 2, double(*interval), f_.integer);
            sheet.Text(row, 3, "分钟");
        } else {
            sheet.Text(row, 1, kDash);
        }
        ++row;
    }

    void Excursions(Sheet& sheet) {
        sheet.Width(0, 0, 22);
        sheet.Width(1, 8, 17);
        lxw_row_t row = 0;
        bool any = false;
        for (const SeriesReport& s : in_.series) {
            const analysis::Analysis& a = s.analysis;
            if (!a.limitsGiven) {
                continue;
            }
            if (any) {
                ++row;
            }
            any = true;
            if (!s.label.empty()) {
                sheet.Text(row++, 0, "标签 " + s.label, f_.bold);
            }
            lxw_col_t col = 0;
            for (const char* name :
                 {"通道", "方向", "开始", "结束", "持续 (分钟)", "持续", "峰值", "峰值时间"}) {
                sheet.Text(row, col++, name, f_.bold);
            }
            ++row;
            for (const analysis::Excursion& e : a.excursions) {
                sheet.Text(row, 0, Title(e.channel));
                sheet.Text(row, 1, DirectionText(e.above));
                sheet.Time(row, 2, e.start, f_.time);
                if (e.end) {
                    sheet.Time(row, 3, *e.end, f_.time);
                } else {
                    sheet.Text(row, 3, kDash);
                }
                sheet.Number(row, 4, double(e.duration), f_.integer);
                sheet.Text(row, 5, analysis::DurationText(e.duration));
                sheet.Number(row, 6, e.peak.value, f_.value);
                sheet.Time(row, 7, e.peak.at, f_.time);
                ++row;
            }
            if (a.excursions.empty()) {
                sheet.Text(row++, 0, "无超限");
            }
            ++row;
            col = 0;
            for (const char* name : {"通道", "次数", "超限时间 (分钟)", "超限时间"}) {
                sheet.Text(row, col++, name, f_.bold);
            }
            ++row;
            for (int c = 0; c < Channels(); ++c) {
                const analysis::ChannelTotals& t = a.totals[std::size_t(c)];
                sheet.Text(row, 0, Title(c));
                // A channel without limits has no excursions to count, not none.
                if (in_.options.limits[std::size_t(c)].Any()) {
                    sheet.Number(row, 1, t.excursions, f_.integer);
                    sheet.Number(row, 2, double(t.outOfRange), f_.integer);
                    sheet.Text(row, 3, analysis::DurationText(t.outOfRange));
                } else {
                    sheet.Text(row, 1, kDash);
                    sheet.Text(row, 3, kDash);
                }
                ++row;
            }
        }
        if (!any) {
            sheet.Text(row, 0, "未设定上下限", f_.bold);
        }
    }

    const ReportInput& in_;
    const std::string& path_;
    const SampleSource& source_;
    std::vector<SeriesReport>* streamed_;
    lxw_workbook* book_;
    lxw_error& error_;
    std::vector<Quantity> quantities_;
    bool labels_;
    Formats f_;
};

// The workbook of `input` with its "数据" rows from `source` into `path`.
std::optional<std::string> WriteWorkbook(const ReportInput& input, const SampleSource& source,
                                         std::vector<SeriesReport>* streamed,
                                         const std::string& path) {
    if (auto bad = CheckHeader(input.header)) {
        return bad;
    }
    ReplacedFile file(path);
    if (auto error = file.Create()) {
        return error;
    }
    // The sheets' temporary files beside the workbook, where its space is
    // needed anyway (a memory-backed /tmp would hold a long sheet in RAM).
    const std::string temporary = file.TemporaryPath();
    const std::size_t slash = temporary.rfind('/');
    std::string folder = slash == std::string::npos ? "." : temporary.substr(0, slash + 1);
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = folder.data();
    lxw_workbook* book = nullptr;
    {
        LibraryStderrHold quiet;
        book = workbook_new_opt(temporary.c_str(), &options);
        const std::string reason = SystemReason(quiet.Release());
        if (book == nullptr) {
            return "无法写入 " + path + "：" + (reason.empty() ? "无法建立工作簿" : reason);
        }
    }
    lxw_error error = LXW_NO_ERROR;
    const std::optional<std::string> failure =
        WorkbookWriter(input, source, streamed, book, error, path).Write();
    // The workbook is closed either way, to free it; a failed one is not kept.
    lxw_error closed = LXW_NO_ERROR;
    std::string systemReason;  // which the library printed only
    {
        LibraryStderrHold quiet;
        closed = workbook_close(book);
        systemReason = SystemReason(quiet.Release());
    }
    if (failure) {
        return failure;
    }
    if (closed != LXW_NO_ERROR) {
        return "无法写入 " + path + "：" + (systemReason.empty() ? lxw_strerror(closed) : systemReason);
    }
    return file.Commit();
}

}  // namespace

std::optional<std::string> WriteXlsx(const ReportInput& input, const std::string& path) {
    return WriteWorkbook(input, HeldSamples(input), nullptr, path);
}

std::optional<std::string> WriteXlsx(ReportInput& input, const SampleSource& source,
                                     const std::string& path) {
    return WriteWorkbook(input, source, &input.series, path);
}

}  // namespace ravex::report
