/*
 * Turns the ticked settings into one batch, runs it over the loggers' line on a worker thread, and
 * tabulates and audits what came back. OnStart takes the addresses and the checked result of
 * Settings, keeps a snapshot in the running members, and starts the worker. The worker does not
 * touch the widgets itself: it posts progress and its end to the window's thread as queued calls,
 * where OnFinished or OnPortFailed joins it and clears running_. That flag keeps a second batch
 * from starting, and the snapshot lets Audit describe the batch as started, even if the fields
 * have been edited since.
 */
#include "app/batch_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>

#include "operations/operations.h"
#include "operations/perform.h"
#include "app/window_archive.h"
#include "app/window_context.h"
#include "link/port_doctor.h"
#include "link/port_hold.h"
#include "platform/message_box.h"
#include "protocol/frame.h"

namespace ravex::app {

namespace {

using device::BatchStep;
using device::StepOutcome;

// There is no default case, so a compiler can warn when a new outcome has no text here. NotRun,
// and a value outside the enum, falls through to the text after the switch.
QString OutcomeText(StepOutcome outcome) {
    switch (outcome) {
        case StepOutcome::Took:
            return QStringLiteral("成功");
        case StepOutcome::Refused:
            return QStringLiteral("未接受");
        case StepOutcome::Differs:
            return QStringLiteral("读回不符");
        case StepOutcome::NoReadBack:
            return QStringLiteral("无读回");
        case StepOutcome::NoAnswer:
            return QStringLiteral("无应答");
        case StepOutcome::NotRun:
            break;
    }
    return QStringLiteral("未执行");
}

// A read back in the window's words: "5 分钟 3000", "开 关"; the clock and
// the limits as ravexctl gives them.
QString ReadBackText(const device::ReadBack& readBack) {
    // The variant's alternative picks the wording: recording parameters and switches are worded
    // here, and whatever else it holds goes to operations::ReadBackText. The result is for the
    // table; Audit calls operations::ReadBackText for all kinds, so the trail can word the same
    // read back differently.
    if (const auto* record = std::get_if<protocol::RecordParamsReading>(&readBack)) {
        return QStringLiteral("%1 %2 %3")
            .arg(record->interval)
            .arg(record->unit == protocol::RecordUnit::Hours ? QStringLiteral("小时")
                                                             : QStringLiteral("分钟"))
            .arg(record->capacity);
    }
    if (const auto* switches = std::get_if<device::SwitchesReadBack>(&readBack)) {
        QStringList words;
        for (const bool on : switches->channels) {
            words << (on ? QStringLiteral("开") : QStringLiteral("关"));
        }
        return words.join(QLatin1Char(' '));
    }
    return QString::fromStdString(operations::ReadBackText(readBack));
}

// The channels of the kind chosen in the main window.
int ChannelsOf(const IWindowContext& owner) {
    // With no kind chosen, the channel count of the temperature and humidity kind is used, so
    // callers need no case of their own for it.
    const std::optional<protocol::LoggerKind> kind = owner.CurrentKind();
    return protocol::ChannelCount(kind.value_or(protocol::LoggerKind::TemperatureHumidity));
}

// The order must match the values of BatchStep: OnFinished puts a step in column 1 + its value,
// under the heading at that index here. A step of value 2 goes to column 3, headed "报警上下限". A new
// step needs a heading here and one more blank cell in OnFinished.
const char* const kStepHeadings[] = {"时钟",       "记录参数", "报警上下限",
                                     "控制上下限", "报警开关", "控制开关"};

// The width is an upper bound, so the layout may still make the field narrower.
QLineEdit* Edit(QWidget* parent, const QString& name, int width = 60) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setMaximumWidth(width);
    return edit;
}

}  // namespace

// Qt::Window makes this a window of its own, while the parent still owns it as a child.
CBatchDlg::CBatchDlg(IWindowContext& owner, QWidget* parent)
    : QDialog(parent, Qt::Window), owner_(owner) {
    setWindowTitle(QString::fromUtf8(kBatchCaption));
    // A window does not take over its parent's font as an embedded widget does, so it is copied by
    // hand.
    if (parent != nullptr) {
        setFont(parent->font());
    }

    loggers_ = new QTreeWidget(this);
    loggers_->setObjectName(QStringLiteral("loggers"));
    loggers_->setRootIsDecorated(false);
    loggers_->setHeaderLabels({QStringLiteral("地址")});
    loggers_->setMaximumWidth(90);
    loggers_->setAccessibleName(QStringLiteral("记录仪"));
    // Each caption labels its field for a screen reader.
    const auto caption = [this](const QString& text, QWidget* control) {
        auto* label = new QLabel(text, this);
        label->setBuddy(control);
        return label;
    };

    // The grid has six columns: the tick box of a group in column 0, its fields in 1 to 5. The row
    // is counted up by the last widget added to it.
    auto* grid = new QGridLayout;
    int row = 0;
    clock_ = new QCheckBox(QStringLiteral("时钟：写入电脑时间"), this);
    clock_->setObjectName(QStringLiteral("clock"));
    grid->addWidget(clock_, row++, 0, 1, 6);

    record_ = new QCheckBox(QStringLiteral("记录参数："), this);
    record_->setObjectName(QStringLiteral("record"));
    unit_ = new QComboBox(this);
    unit_->setObjectName(QStringLiteral("unit"));
    // Settings reads the unit by position, index 1 being hours, so the order of these two items
    // matters.
    unit_->addItems({QStringLiteral("分钟"), QStringLiteral("小时")});
    interval_ = Edit(this, QStringLiteral("interval"));
    capacity_ = Edit(this, QStringLiteral("capacity"), 80);
    unit_->setAccessibleName(QStringLiteral("间隔单位"));
    grid->addWidget(record_, row, 0);
    grid->addWidget(caption(QStringLiteral("间隔"), interval_), row, 1);
    grid->addWidget(interval_, row, 2);
    grid->addWidget(unit_, row, 3);
    grid->addWidget(caption(QStringLiteral("容量"), capacity_), row, 4);
    grid->addWidget(capacity_, row++, 5);

    const char* const groupNames[] = {"alarm", "control"};
    for (int g = 0; g < 2; ++g) {
        // A reference to the member pointer, so one loop body fills both: group 0 is alarm, group
        // 1 control, the same first index as in limitEdits_ and switchEdits_.
        QCheckBox*& check = g == 0 ? alarmLimits_ : controlLimits_;
        check = new QCheckBox(
            g == 0 ? QStringLiteral("报警上下限：") : QStringLiteral("控制上下限："), this);
        check->setObjectName(QString::fromLatin1(groupNames[g]) + QStringLiteral("Limits"));
        grid->addWidget(check, row, 0);
        const char* const parts[] = {"Ch1Upper", "Ch1Lower", "Ch2Upper", "Ch2Lower"};
        const char* const labels[] = {"通道1 上限", "下限", "通道2 上限", "下限"};
        // The captions repeat across channels and groups: each edit is named in full.
        const char* const names[] = {"通道1 上限", "通道1 下限", "通道2 上限", "通道2 下限"};
        const QString group = g == 0 ? QStringLiteral("报警") : QStringLiteral("控制");
        // The four edits alternate upper and lower by channel, and Settings relies on it: channel
        // c has its upper limit at 2 * c and its lower at 2 * c + 1. Object names are joined from
        // both tables, so group 1, edit 3 is "controlCh2Lower".
        for (int i = 0; i < 4; ++i) {
            limitEdits_[g][i] =
                Edit(this, QString::fromLatin1(groupNames[g]) + QString::fromLatin1(parts[i]));
            limitEdits_[g][i]->setAccessibleName(group + QString::fromUtf8(names[i]));
        }
        auto* limits = new QHBoxLayout;
        for (int i = 0; i < 4; ++i) {
            limits->addWidget(caption(QString::fromUtf8(labels[i]), limitEdits_[g][i]));
            limits->addWidget(limitEdits_[g][i]);
        }
        limits->addStretch(1);
        grid->addLayout(limits, row++, 1, 1, 5);
    }
    for (int g = 0; g < 2; ++g) {
        QCheckBox*& check = g == 0 ? alarmSwitches_ : controlSwitches_;
        check = new QCheckBox(g == 0 ? QStringLiteral("报警开关：") : QStringLiteral("控制开关："),
                              this);
        check->setObjectName(QString::fromLatin1(groupNames[g]) + QStringLiteral("Switches"));
        grid->addWidget(check, row, 0);
        auto* switches = new QHBoxLayout;
        for (int c = 0; c < 2; ++c) {
            // The caption and object name count channels from 1, the array from 0.
            switchEdits_[g][c] = new QCheckBox(QStringLiteral("通道%1 开").arg(c + 1), this);
            switchEdits_[g][c]->setObjectName(QString::fromLatin1(groupNames[g]) +
                                              QStringLiteral("Ch%1").arg(c + 1));
            switchEdits_[g][c]->setAccessibleName(
                (g == 0 ? QStringLiteral("报警") : QStringLiteral("控制")) +
                QStringLiteral("通道%1 开").arg(c + 1));
            switches->addWidget(switchEdits_[g][c]);
        }
        switches->addStretch(1);
        grid->addLayout(switches, row++, 1, 1, 5);
    }

    results_ = new QTreeWidget(this);
    results_->setObjectName(QStringLiteral("results"));
    results_->setRootIsDecorated(false);
    // Eight columns in all: the address, the six steps and the overall result. OnFinished builds
    // its rows to the same shape.
    QStringList headings{QStringLiteral("地址")};
    for (const char* h : kStepHeadings) headings << QString::fromUtf8(h);
    headings << QStringLiteral("结果");
    results_->setHeaderLabels(headings);
    results_->setAccessibleName(QStringLiteral("结果"));
    start_ = new QPushButton(QStringLiteral("开始"), this);
    start_->setObjectName(QStringLiteral("start"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));

    auto* top = new QHBoxLayout;
    top->addWidget(loggers_);
    top->addLayout(grid, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(start_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(results_, 1);
    layout->addLayout(buttons);
    resize(760, 520);

    connect(start_, &QPushButton::clicked, this, [this] { OnStart(); });
    // Closing hides the window and does not cancel: a batch under way runs on, and its results are
    // in the table when the window is shown again.
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

CBatchDlg::~CBatchDlg() {
    // The flag goes up before the join, or the join would wait for the whole batch. The join has
    // to come before the members go, since the worker reads cancel_ and, over TCP, endpoint_.
    // Calls still queued for this window are dropped by Qt once it is destroyed.
    cancel_ = true;
    if (worker_.joinable()) {
        worker_.join();
    }
}

void CBatchDlg::SetAddresses(const std::vector<int>& addresses) {
    // The old list and its ticks are replaced. A running batch is not affected, as its worker has
    // its own copy of the addresses.
    loggers_->clear();
    for (const int a : addresses) {
        auto* item = new QTreeWidgetItem(loggers_, {QString::number(a)});
        // The address is also kept as a number, so OnStart reads it back without parsing the
        // cell's text.
        item->setData(0, Qt::UserRole, a);
        item->setCheckState(0, Qt::Checked);
    }
}

// Fills only the groups whose box is ticked; a group left empty is not part of the batch. Checking
// stops at the first refusal, in the order recording parameters, alarm limits, control limits, so
// the caller gets one message at a time and no half-checked batch.
std::variant<device::BatchSettings, QString> CBatchDlg::Settings() const {
    device::BatchSettings batch;
    const int channels = ChannelsOf(owner_);
    if (clock_->isChecked()) {
        // The PC's time is taken when this runs, not when the box was ticked.
        batch.clock = protocol::LocalClockTime(std::time(nullptr));
    }
    if (record_->isChecked()) {
        device::RecordSetting r;
        r.unit = unit_->currentIndex() == 1 ? protocol::RecordUnit::Hours
                                            : protocol::RecordUnit::Minutes;
        r.interval = protocol::ParseEditInteger(interval_->text().toStdString());
        r.capacity = protocol::ParseEditInteger(capacity_->text().toStdString());
        // The check is made on the parsed numbers together with the unit, as the batch will carry
        // them.
        if (const auto refused = protocol::CheckRecordParams(r.unit, r.interval, r.capacity)) {
            return QString::fromStdString(*refused);
        }
        batch.record = r;
    }
    for (int g = 0; g < 2; ++g) {
        if (!(g == 0 ? alarmLimits_ : controlLimits_)->isChecked()) {
            continue;
        }
        std::array<protocol::ChannelLimits, 2> limits{};
        for (int c = 0; c < 2; ++c) {
            // For channel 2, c is 1 and the edits read are 2 and 3, its upper and lower limit.
            limits[static_cast<std::size_t>(c)] =
                protocol::ParseChannelLimits(limitEdits_[g][2 * c]->text().toStdString(),
                                             limitEdits_[g][2 * c + 1]->text().toStdString());
        }
        // Both channels are parsed whatever the kind; the channel count tells the check how many
        // the kind has.
        if (const auto refused = protocol::CheckLimits(limits[0], limits[1], channels)) {
            return QString::fromStdString(*refused);
        }
        (g == 0 ? batch.alarmLimits : batch.controlLimits) = limits;
    }
    for (int g = 0; g < 2; ++g) {
        // Once the group is ticked, an unticked channel box means off is written, not that the
        // channel is left alone.
        if ((g == 0 ? alarmSwitches_ : controlSwitches_)->isChecked()) {
            (g == 0 ? batch.alarmSwitches : batch.controlSwitches) = protocol::SwitchStates{
                switchEdits_[g][0]->isChecked(), switchEdits_[g][1]->isChecked()};
        }
    }
    // This asks whether a group is present, not what it holds: alarm switches with both channels
    // off still count as something to set.
    if (!batch.clock && !batch.record && !batch.alarmLimits && !batch.controlLimits &&
        !batch.alarmSwitches && !batch.controlSwitches) {
        return QStringLiteral("请选择要设置的项目");
    }
    return batch;
}

// Everything that can refuse the batch is settled here on the window's thread, before the line is
// touched. The order is addresses, fields, then the actor's right, and the running state changes
// after these have passed.
void CBatchDlg::OnStart() {
    if (running_) {
        return;
    }
    std::vector<int> addresses;
    for (int i = 0; i < loggers_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = loggers_->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked) {
            addresses.push_back(item->data(0, Qt::UserRole).toInt());
        }
    }
    if (addresses.empty()) {
        platform::MessageBox(this, QStringLiteral("请选择记录仪"));
        return;
    }
    auto settings = Settings();
    if (auto* refused = std::get_if<QString>(&settings)) {
        platform::MessageBox(this, *refused);
        return;
    }
    // Kept for OnFinished, which audits from this copy rather than from the fields.
    runningBatch_ = std::get<device::BatchSettings>(settings);
    // Written as the window's actor, who needs the right to write settings in a batch.
    runningBy_ = owner_.CurrentActing();
    if (const auto refused = operations::BatchRefusal(runningBy_)) {
        const std::string link = owner_.CurrentAuditContext().link;
        const int channels = ChannelsOf(owner_);
        // A refused batch is put on the trail too, one entry for each address and asked step:
        // three loggers with the clock and the recording parameters ticked make six. Each carries
        // the refusal as its result, and no worker is started.
        for (const int address : addresses) {
            for (const device::BatchStep step : device::AskedSteps(runningBatch_)) {
                operations::Write write = operations::BatchWrite(step, runningBatch_, channels);
                write.reason = runningBy_.reason;
                (void)AuditWindowWrite({link, address}, runningBy_, write, *refused);
            }
        }
        platform::MessageBox(this, QString::fromStdString(*refused));
        return;
    }
    link::LinkSettings link = owner_.CurrentLinkSettings();
    if (link.kind == protocol::LinkKind::Tcp) {
        std::string host;
        int port = 0;
        owner_.ReadNetEndpoint(host, port);
        // The settings carry a pointer to the endpoint, and the worker uses it after this method
        // has returned, so it must point to a member and not a local. The host and port are fixed
        // here; editing the IP fields later does not move a running batch.
        endpoint_.Set(host, port);
        link.endpoint = &endpoint_;
    }
    linkLabel_ = owner_.CurrentAuditContext().link;
    // Done for each chosen address before the first write goes out, whatever the logger then
    // answers.
    if (runningBatch_.record) {
        for (const int address : addresses) owner_.ForgetReadInterval(linkLabel_, address);
    }
    const int channels = ChannelsOf(owner_);
    // The kind in the main window can be changed while the batch runs; Audit needs the count the
    // batch was started with.
    runningChannels_ = channels;
    // Assigning to a std::thread that is still joinable ends the program, so an earlier worker is
    // joined first.
    if (worker_.joinable()) {
        worker_.join();
    }
    results_->clear();
    // Both flags are set before the thread exists: a cancel_ left raised would stop the new batch
    // as it starts.
    running_ = true;
    cancel_ = false;
    start_->setEnabled(false);
    status_->setText(QStringLiteral("正在设置……"));
    QPointer<CBatchDlg> self(this);
    // Link, addresses, channel count and batch are copied into the thread. What it still shares
    // with the window is cancel_ and, through the link's pointer, endpoint_, which is why the
    // destructor joins.
    worker_ = std::thread([this, self, link, addresses, channels, batch = runningBatch_] {
        // The line is held for the whole batch, taken here on the thread that
        // talks on it; held elsewhere it is refused at once, never waited for.
        const link::PortHold hold = link::PortHold::For(link);
        // On failure the thread ends here without calling ApplyBatch, and OnPortFailed resets the
        // window.
        if (!hold.Held()) {
            QMetaObject::invokeMethod(
                self,
                [self, text = QString::fromStdString(hold.FailureText())] {
                    if (self)
                        self->OnPortFailed(text);
                },
                Qt::QueuedConnection);
            return;
        }
        device::BatchEnd end = device::BatchEnd::Done;
        auto results = device::ApplyBatch(
            link, addresses, channels, batch,
            [self](const device::BatchProgress& p) {
                // Widgets may be touched on the window's thread only, so the progress is copied
                // and queued. Queued calls to one object arrive in the order posted from a thread,
                // so the last progress text cannot overwrite the final status.
                QMetaObject::invokeMethod(
                    self,
                    [self, p] {
                        if (self)
                            self->status_->setText(QStringLiteral("正在设置地址 %1（%2 / %3）")
                                                       .arg(p.address)
                                                       .arg(p.done)
                                                       .arg(p.total));
                    },
                    Qt::QueuedConnection);
            },
            &cancel_, &end);
        QString lost;
        // The cause is probed here on the worker, so the window keeps responding meanwhile. Where
        // no open failure was recorded the text stays empty and no message box follows.
        if (end == device::BatchEnd::PortFailed) {
            if (const auto failure = link::TakePortOpenFailure()) {
                lost = QString::fromStdString(link::DiagnosisText(link::ProbeOpenFailure(
                                                  link::SystemPaths(), failure->comNumber,
                                                  failure->path, failure->error)))
                           .trimmed();
            }
        }
        // Posted as the worker's last act, so the join in OnFinished is short. The lambda is
        // mutable so that the results can be moved out of it. The table is filled first and the
        // cause of a lost port shown after it.
        QMetaObject::invokeMethod(
            self,
            [self, results = std::move(results), lost]() mutable {
                if (self) {
                    self->OnFinished(std::move(results));
                    if (!lost.isEmpty())
                        platform::MessageBox(self, lost);
                }
            },
            Qt::QueuedConnection);
    });
}

void CBatchDlg::OnPortFailed(const QString& text) {
    // The worker posted this call just before returning, so the join hardly waits. The table stays
    // empty, as OnStart cleared it.
    if (worker_.joinable()) {
        worker_.join();
    }
    running_ = false;
    start_->setEnabled(true);
    status_->setText(QStringLiteral("批量设置未执行"));
    platform::MessageBox(this, text);
}

void CBatchDlg::OnFinished(std::vector<device::LoggerResult> results) {
    // The thread is joined before running_ is cleared, so a new start does not meet the old
    // worker.
    if (worker_.joinable()) {
        worker_.join();
    }
    running_ = false;
    start_->setEnabled(true);
    int failed = 0;
    for (const device::LoggerResult& r : results) {
        QStringList cells{QString::number(r.address)};
        // Six blank cells, one for each step heading. A step missing from the logger's results
        // stays blank, while one listed as not run says so.
        for (int s = 0; s < 6; ++s) cells << QString();
        for (const device::StepResult& step : r.steps) {
            const int column = 1 + static_cast<int>(step.step);
            cells[column] = OutcomeText(step.outcome);
            if (step.HasReadBack()) {
                // Gives for example "成功（5 分钟 3000）", so a value that differs can be seen beside
                // its outcome.
                cells[column] += QStringLiteral("（%1）").arg(ReadBackText(step.readBack));
            }
        }
        cells << (r.Ok() ? QStringLiteral("成功") : QStringLiteral("失败"));
        // Loggers are counted, not steps: one logger with three failed steps adds one. Two such
        // loggers out of five give "5 台中 2 台未全部成功".
        failed += r.Ok() ? 0 : 1;
        // The item is owned by the tree it is constructed with, so the pointer need not be kept.
        new QTreeWidgetItem(results_, cells);
    }
    for (int c = 0; c < results_->columnCount(); ++c) results_->resizeColumnToContents(c);
    status_->setText(
        failed == 0 ? QStringLiteral("全部 %1 台设置成功").arg(results.size())
                    : QStringLiteral("%1 台中 %2 台未全部成功").arg(results.size()).arg(failed));
    // Comes last, so the table and status are already filled if an entry cannot be stored and a
    // message appears.
    Audit(results, runningBatch_);
}

// Every write that went out is an entry of the audit trail, per logger, with
// what that logger did.
void CBatchDlg::Audit(const std::vector<device::LoggerResult>& results,
                      const device::BatchSettings& batch) {
    for (const device::LoggerResult& r : results) {
        for (const device::StepResult& step : r.steps) {
            // A step that was not run sent nothing, so it gets no entry. One without an answer
            // does get one, since its write went out.
            if (step.outcome == StepOutcome::NotRun) {
                continue;
            }
            QString result = QStringLiteral("批量设置：") + OutcomeText(step.outcome);
            if (step.HasReadBack()) {
                result += QStringLiteral("（读回 %1）")
                              .arg(QString::fromStdString(operations::ReadBackText(step.readBack)));
            }
            // The write is rebuilt from the batch as started, with the channel count and reason of
            // that time.
            operations::Write write = operations::BatchWrite(step.step, batch, runningChannels_);
            write.reason = runningBy_.reason;
            // The first entry that cannot be stored ends the loop, so a failing archive brings up
            // one message and not one for each write. Entries stored before it remain.
            if (auto error = AuditWindowWrite({linkLabel_, r.address}, runningBy_, write, result.toStdString())) {
                platform::MessageBox(this, QStringLiteral("审计记录未能存入档案：") +
                                               QString::fromStdString(*error));
                return;
            }
        }
    }
}

}  // namespace ravex::app
