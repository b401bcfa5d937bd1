// The report dialog (button "报告..." beside "数据保存", and the archive
// window's "报告..."): the header fields the operator fills once, ΔH, the
// limits and the period; the statistics of the listed records shown before
// anything is saved; "生成PDF" and "导出Excel" through the save dialog.
#pragma once

#include <QDialog>

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "report/report.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace ravex::app {

class IWindowContext;

// Captions and messages of the dialog.
inline constexpr char kReportCaption[] = "报告";
inline constexpr char kMsgReportSaved[] = "报告已保存";
inline constexpr char kMsgReportFailed[] = "报告保存失败";
inline constexpr char kMsgReportNothing[] = "没有可用于报告的记录";

// The settings keys of the remembered header fields.
inline constexpr char kReportCompanyKey[] = "report/company";
inline constexpr char kReportLocationKey[] = "report/location";
inline constexpr char kReportLoggerNameKey[] = "report/logger_name";
inline constexpr char kReportResponsibleKey[] = "report/responsible";
inline constexpr char kReportDhKey[] = "report/dh";

// What the report is made of: the listed records as series and the logger
// they came from.
struct ListedRecords {
    report::LoggerInfo logger;
    std::optional<std::string> loggerName;     // the archive's name of the logger
    std::vector<report::SeriesReport> series;  // samples only, not yet analysed
    int rowsWithoutTime = 0;                   // rows whose time names no time
    // The alarm edits: channel 1 lower, upper, channel 2 lower, upper.
    std::array<std::optional<double>, 4> alarmLimits;
    // The logger's recording interval in minutes, where the window read it.
    std::optional<analysis::Minutes> recordingInterval;
};

class CReportDlg : public QDialog {
    Q_OBJECT
  public:
    CReportDlg(IWindowContext& owner, QWidget* parent);

    // Reads the list afresh; the limits and the period from it and the
    // alarm edits, the header fields as remembered (the archive's name of
    // the logger where it has one).
    void Load(ListedRecords listed);
    // Recomputes the figures from the fields; the message when a field is
    // wrong.
    void OnCompute();
    void OnSavePdf();
    void OnSaveXlsx();

    // The input of the report as the fields stand, or what is wrong.
    std::variant<report::ReportInput, QString> Input() const;

  private:
    enum class Format { Pdf, Xlsx };
    void Save(Format format);
    void ShowFigures(const report::ReportInput& input);
    void Remember() const;

    IWindowContext& owner_;
    ListedRecords listed_;
    QLineEdit* company_ = nullptr;
    QLineEdit* location_ = nullptr;
    QLineEdit* loggerName_ = nullptr;
    QLineEdit* responsible_ = nullptr;
    QLineEdit* dh_ = nullptr;
    std::array<QLineEdit*, 4> limits_{};  // channel 1 lower, upper, channel 2 lower, upper
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
    QLabel* summary_ = nullptr;
    QTreeWidget* figures_ = nullptr;
    QTreeWidget* excursions_ = nullptr;
    QPushButton* pdfButton_ = nullptr;
    QPushButton* xlsxButton_ = nullptr;
};

}  // namespace ravex::app
