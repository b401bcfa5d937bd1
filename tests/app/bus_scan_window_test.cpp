// The bus scan window against a simulator answering addresses 1, 3 and 7 on
// one line: the table shows exactly those, "使用此地址" puts one into the
// address edit, and "取消" ends a long scan early with what it found.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/bus_scan_dlg.h"
#include "app/main_window_fixture.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;
using test::WaitUntil;

class BusScanWindow : public MainWindowOnBothLinks {
  protected:
    void SetUp() override {
        MainWindowOnBothLinks::SetUp();
        for (const int address : {3, 7}) {
            sim::LoggerState other(protocol::LoggerKind::TemperatureHumidity);
            other.address = static_cast<std::uint8_t>(address);
            other.softwareMinor = static_cast<char>('0' + address);
            Sim().Serve(other);
        }
        UseLink(GetParam());
        dlg_->ShowBusScan();
        scan_ = dlg_->findChild<CBusScanDlg*>();
        ASSERT_NE(scan_, nullptr);
    }
    template <typename T>
    T* Find(const char* name) {
        return scan_->findChild<T*>(QString::fromLatin1(name));
    }
    QTreeWidget* Results() { return Find<QTreeWidget>("results"); }
    void Scan(int from, int to, bool quick) {
        Find<QSpinBox>("from")->setValue(from);
        Find<QSpinBox>("to")->setValue(to);
        Find<QCheckBox>("quick")->setChecked(quick);
        Find<QPushButton>("start")->click();
        ASSERT_TRUE(scan_->IsScanning());
        ASSERT_TRUE(WaitUntil([&] { return !scan_->IsScanning(); }, 120'000))
            << "the scan did not end";
    }
    std::vector<QString> Addresses() {
        std::vector<QString> out;
        for (int i = 0; i < Results()->topLevelItemCount(); ++i)
            out.push_back(Results()->topLevelItem(i)->text(0));
        return out;
    }

    CBusScanDlg* scan_ = nullptr;
};

TEST_P(BusScanWindow, TableShowsExactlyTheAnsweringLoggersAndUsesOne) {
    for (const bool quick : {true, false}) {
        SCOPED_TRACE(quick ? "quick" : "full");
        Scan(1, 9, quick);
        EXPECT_EQ(Addresses(), (std::vector<QString>{"1", "3", "7"}));
        ASSERT_EQ(Results()->topLevelItemCount(), 3);
        EXPECT_EQ(Results()->topLevelItem(2)->text(3), QStringLiteral("温湿"));
        EXPECT_EQ(Find<QLabel>("status")->text(), QStringLiteral("扫描完毕，找到 3 台记录仪"));
    }
    // RAVEX_SHOT_DIR=folder: the README's picture of the scan window.
    if (const char* shots = std::getenv("RAVEX_SHOT_DIR");
        shots != nullptr && GetParam() == LinkKind::Serial)
        scan_->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/bus_scan.png"));
    // The version column is each logger's own.
    EXPECT_NE(Results()->topLevelItem(1)->text(2), Results()->topLevelItem(2)->text(2));

    Results()->setCurrentItem(Results()->topLevelItem(2));
    Find<QPushButton>("use")->click();
    EXPECT_EQ(Text(IDC_DEVICE_ADDRESS), QStringLiteral("7"));
    // The main window now talks to logger 7.
    Sim().ClearRequests();
    Click(IDC_READ_VERSION);
    ASSERT_FALSE(Sim().Requests().empty());
    EXPECT_EQ(Sim().Requests().front().bytes.at(1), 7);
    EXPECT_TRUE(Messages().empty()) << Messages().join(QLatin1Char('|')).toStdString();
}

TEST_P(BusScanWindow, CancelEndsTheScanWithWhatItFound) {
    Find<QSpinBox>("from")->setValue(1);
    Find<QSpinBox>("to")->setValue(255);
    Find<QCheckBox>("quick")->setChecked(false);
    Find<QPushButton>("start")->click();
    // Past logger 3, then cancelled.
    ASSERT_TRUE(WaitUntil([&] { return Find<QProgressBar>("progress")->value() >= 4; }, 60'000));
    Find<QPushButton>("cancel")->click();
    ASSERT_TRUE(WaitUntil([&] { return !scan_->IsScanning(); }, 60'000));
    EXPECT_LT(Find<QProgressBar>("progress")->value(), 255);
    const std::vector<QString> found = Addresses();
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[0], QStringLiteral("1"));
    EXPECT_EQ(found[1], QStringLiteral("3"));
    EXPECT_TRUE(Find<QLabel>("status")->text().startsWith(QStringLiteral("扫描已取消")));
    EXPECT_TRUE(Find<QPushButton>("start")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Links, BusScanWindow, ::testing::Values(LinkKind::Serial, LinkKind::Tcp),
                         LinkName);

}  // namespace
}  // namespace ravex::app
