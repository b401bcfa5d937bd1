// The archive window: the stored loggers, the downloads of the one chosen,
// its name, the chain check, and its merged series into the main window's list.
// While it is open it follows the archive: what this or another program
// stores or names shows without a refresh, the rows chosen and scrolled to kept.
#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/archive_watch.h"
#include "archive/archive.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace ravex::app {

class IWindowContext;

class CArchiveDlg : public QDialog {
    Q_OBJECT
  public:
    CArchiveDlg(IWindowContext& owner, QWidget* parent);
    ~CArchiveDlg() override;

    // Reads the loggers afresh; the one chosen before stays chosen.
    void Refresh();

    void OnSelectLogger();
    void OnName();
    void OnVerify();
    // The merged series into the main window's list; false when it was not.
    bool OnOpen();
    // Opens it and the report dialog of the stored logger.
    void OnReport();

    // How many of the watch's results were handed to this window's event
    // queue so far (for tests: one is waiting when the count has grown).
    int FollowsQueued() const { return queued_.load(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    const archive::Logger* Chosen() const;
    // The loggers into the table, rows kept in place where they were listed
    // before; `follow`: a change the watch saw, which leaves the chosen
    // logger's name edit and notice as they are.
    void ShowLoggers(std::vector<archive::Logger> list, bool follow,
                     std::optional<ArchiveView> view = std::nullopt);
    // What the watch read; nothing when the window was closed meanwhile or
    // the watch was told something newer since.
    void Follow(ArchiveView view);
    // The chosen logger's name, notice and buttons.
    void ShowChosen();
    void WatchFromHere();
    // The chosen logger's downloads as read here, or as `read` (the watch's)
    // where given; `keep`: the rows listed stay and the new ones are added.
    void ShowDownloads(bool keep = false,
                       std::optional<std::vector<archive::Download>> read = std::nullopt);
    void Message(const QString& text);

    IWindowContext& owner_;
    QTreeWidget* loggers_ = nullptr;
    QTreeWidget* downloads_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* notice_ = nullptr;  // what the reader of the series opened should know
    QPushButton* nameButton_ = nullptr;
    QPushButton* verifyButton_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* reportButton_ = nullptr;
    std::vector<archive::Logger> list_;
    std::optional<archive::ChangeMark> shown_;  // what the tables show
    std::string location_;                      // where they were read
    std::uint64_t watching_ = 0;                // the last Watch() call's number
    std::atomic<int> queued_{0};
    std::unique_ptr<ArchiveWatch> watch_;       // last: stopped before the rest goes
};

}  // namespace ravex::app
