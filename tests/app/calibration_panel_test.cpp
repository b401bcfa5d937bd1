// The calibration panels inside the real main window, against the simulator
// over its pty and over TCP, and the logger-kind selector that switches them.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/main_window_fixture.h"
#include "calibration/curve_panel.h"
#include "resources/dialog_ids.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;
using calibration::CCurvePanel;

// The raw points of a temperature table, -40.0 to 100.0 in steps of 10, written as the panel shows
// them after a reset: index k holds -40 + 10k, so index 14 is 100.0. A row with its raw point in
// it carries no shift.
const QStringList kTemperatureIdentity = {"-40.0", "-30.0", "-20.0", "-10.0", "0.0",
                                          "10.0",  "20.0",  "30.0",  "40.0",  "50.0",
                                          "60.0",  "70.0",  "80.0",  "90.0",  "100.0"};
// The raw points of a humidity table, 0.0 to 100.0. It has eleven rows against the temperature
// table's fifteen, so the two tables also differ in where the logger's unused slots begin.
const QStringList kHumidityIdentity = {"0.0",  "10.0", "20.0", "30.0", "40.0", "50.0",
                                       "60.0", "70.0", "80.0", "90.0", "100.0"};

// Reaches the panels through the main window of the base fixture and drives them by control id. It
// holds no state of its own; TH() and TT() refer to panels inside dlg_ and must not be kept longer
// than that window.
class CalibrationPanels : public MainWindow {
protected:
    calibration::CCurseWS& TH() { return *dlg_->m_panelTH; }
    calibration::CCurseSW& TT() { return *dlg_->m_panelTT; }

    // Collects the texts in the order of rowIds, so comparing the result with a whole list checks
    // the number of rows and their order as well as the values.
    static QStringList Rows(const CCurvePanel& panel, const calibration::CurveTable& table) {
        QStringList texts;
        for (const int id : table.rowIds) {
            texts << panel.GetDlgItemText(id);
        }
        return texts;
    }
    // Fills the table from its first row down; rows beyond the given texts keep what they hold,
    // which several tests rely on. There is no bounds check, so texts must not be longer than
    // rowIds.
    static void SetRows(CCurvePanel& panel, const calibration::CurveTable& table,
                        const QStringList& texts) {
        for (qsizetype k = 0; k < texts.size(); ++k) {
            panel.SetDlgItemText(table.rowIds[static_cast<std::size_t>(k)], texts[k]);
        }
    }
    // Qt ignores click() on a disabled button, so without the enabled check a press that did
    // nothing would look like a press without effect. A failing ASSERT leaves this helper, not the
    // test that called it.
    static void ClickIn(CCurvePanel& panel, int id) {
        auto* button = qobject_cast<QAbstractButton*>(panel.GetDlgItem(id));
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        button->click();
    }
    // Types into an edit key by key, as the operator does.
    static void Type(CCurvePanel& panel, int id, const char* keys) {
        // The old text is cleared first, so that the edit holds just the given keys. They arrive
        // as key events and the panel can react after each one; SetRows, by contrast, sets a
        // finished text.
        auto* edit = qobject_cast<QLineEdit*>(panel.GetDlgItem(id));
        ASSERT_NE(edit, nullptr) << id;
        edit->clear();
        edit->setFocus();
        QTest::keyClicks(edit, QString::fromLatin1(keys));
    }
    // Replaces the text of the editable combo without choosing a list item, so a test can also
    // give a name that is not in the list.
    static void SetComboText(CCurvePanel& panel, const char* text) {
        panel.Combo(IDC_SHIFT_TABLE)->setEditText(QString::fromUtf8(text));
    }
};

// Runs each of its tests once over the serial link and once over TCP. The parameter changes
// nothing by itself: the test has to pass it to UseLink before its first exchange.
class CalibrationPanelsOnBothLinks : public CalibrationPanels,
                                     public ::testing::WithParamInterface<LinkKind> {};

INSTANTIATE_TEST_SUITE_P(Links, CalibrationPanelsOnBothLinks,
                         ::testing::Values(LinkKind::Serial, LinkKind::Tcp), LinkName);

TEST_F(CalibrationPanels, StartWithTheTemperatureHumidityPanelShownAndBothReset) {
    EXPECT_TRUE(TH().isVisible());
    EXPECT_FALSE(TT().isVisible());
    EXPECT_FALSE(dlg_->m_panelGprs->isVisible());
    EXPECT_EQ(TH().parentWidget(), dlg_.get());
    // The three panels share one rectangle of the main window, so two visible at once would cover
    // each other. That is why the visibility checks above belong with these.
    EXPECT_EQ(TH().geometry(), QRect(7, 247, 460, 378));
    EXPECT_EQ(TT().geometry(), QRect(7, 247, 460, 378));
    EXPECT_EQ(dlg_->m_panelGprs->geometry(), QRect(7, 247, 460, 378));

    EXPECT_EQ(Rows(TH(), TH().Table1()), kTemperatureIdentity);
    EXPECT_EQ(Rows(TH(), TH().Table2()), kHumidityIdentity);
    EXPECT_EQ(TH().GetDlgItemText(IDC_SHIFT_STEP), "1.0");
    EXPECT_EQ(TH().GetDlgItemText(IDC_ZERO_POINT1), "0.0");
    EXPECT_EQ(TH().GetDlgItemText(IDC_ZERO_POINT2), "0.0");
    // The sorted list, the first item shown.
    QComboBox* channel = TH().Combo(IDC_SHIFT_TABLE);
    EXPECT_TRUE(channel->isEditable());
    ASSERT_EQ(channel->count(), 2);
    EXPECT_EQ(channel->itemText(0), "温度");
    EXPECT_EQ(channel->itemText(1), "湿度");
    EXPECT_EQ(channel->currentText(), "温度");

    // The hidden panel was reset for two channels.
    EXPECT_EQ(Rows(TT(), TT().Table2()), kTemperatureIdentity);
    EXPECT_EQ(TT().Combo(IDC_SHIFT_TABLE)->count(), 2);
    EXPECT_EQ(TT().Combo(IDC_SHIFT_TABLE)->currentText(), "温度1");
}

TEST_P(CalibrationPanelsOnBothLinks, ReadsBothCurvesClampedToTheirTables) {
    UseLink(GetParam());
    Sim().WithState([](sim::LoggerState& s) {
        // Curves are held as signed tenths: -123 shows as -12.3 and 1000 as 100.0. Zero in the
        // slots not set below gives 0.0 in rows 4 to 14.
        s.curves[0].fill(0);
        s.curves[0][0] = -123;   // 85 FF
        s.curves[0][1] = 1000;   // E8 03
        s.curves[0][2] = 1200;   // beyond the table: shown clamped
        s.curves[0][14] = -401;  // below it
        s.curves[0][15] = 77;    // slots past the table are ignored
        // 555 is 55.5, inside the humidity range, and fills the rows between the two ends. The
        // ends lie just outside: -10 is -1.0 and shows as 0.0, 1005 is 100.5 and shows as 100.0.
        s.curves[1].fill(555);
        s.curves[1][0] = -10;    // -1.0 %RH
        s.curves[1][10] = 1005;
    });
    ClickIn(TH(), IDC_READ_CURVE1);
    ClickIn(TH(), IDC_READ_CURVE2);
    // A read that succeeds shows no message, unlike a write, which reports its success.
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join('|').toStdString();
    QStringList temperature(15, QStringLiteral("0.0"));
    temperature[0] = "-12.3";
    temperature[1] = "100.0";
    temperature[2] = "100.0";
    temperature[14] = "-40.0";
    EXPECT_EQ(Rows(TH(), TH().Table1()), temperature);
    QStringList humidity(11, QStringLiteral("55.5"));
    humidity[0] = "0.0";
    humidity[10] = "100.0";
    EXPECT_EQ(Rows(TH(), TH().Table2()), humidity);
    // The two requests differ in the curve number, 01 or 02, and so in the last byte, the low byte
    // of the sum of the others: C1 + 01 + 04 + 01 + 00 + 55 is 0x11C, sent as 1C. The simulator's
    // record also shows that each press took a single exchange.
    const std::vector<Bytes> expected = {{0xC1, 0x01, 0x04, 0x01, 0x00, 0x55, 0x1C},
                                         {0xC1, 0x01, 0x04, 0x02, 0x00, 0x55, 0x1D}};
    EXPECT_EQ(RequestBytes(), expected);
}

TEST_P(CalibrationPanelsOnBothLinks, WritesCurvesAndZeroPointsIntoTheLogger) {
    UseLink(GetParam());
    // Four texts for fifteen rows: the other eleven stay at their raw points and are written as
    // such, since a write sends the whole table.
    SetRows(TH(), TH().Table1(), {"-12.3", "12.39", "-0.05", "abc"});
    SetRows(TH(), TH().Table2(), {"5.5"});
    ClickIn(TH(), IDC_WRITE_CURVE1);
    ClickIn(TH(), IDC_WRITE_CURVE2);
    TH().SetDlgItemText(IDC_ZERO_POINT1, "0.5");
    TH().SetDlgItemText(IDC_ZERO_POINT2, "-1.0");
    ClickIn(TH(), IDC_WRITE_ZERO_POINT);
    // Three presses, three messages: the zero points of both channels go out with one press and
    // are confirmed once.
    EXPECT_EQ(Messages(), QStringList(3, QStringLiteral("数据设置成功")));

    const sim::LoggerState state = Sim().StateCopy();
    EXPECT_EQ(state.curves[0][0], -123);
    // Digits after the first decimal are cut off, not rounded: 12.39 becomes 123 and not 124. In
    // the same way -0.05 becomes 0, and so does "abc", which is no number.
    EXPECT_EQ(state.curves[0][1], 123);
    EXPECT_EQ(state.curves[0][2], 0);
    EXPECT_EQ(state.curves[0][3], 0);
    EXPECT_EQ(state.curves[0][4], 0);    // row 5 still at its raw point 0.0
    EXPECT_EQ(state.curves[0][14], 1000);
    EXPECT_EQ(state.curves[0][15], 0);  // past the table
    // 5.5 is 55 tenths. The last humidity row, left at 100.0, arrives as 1000 in slot 10, and the
    // slot after it is sent as zero.
    EXPECT_EQ(state.curves[1][0], 55);
    EXPECT_EQ(state.curves[1][10], 1000);
    EXPECT_EQ(state.curves[1][11], 0);
    EXPECT_EQ(state.zeroPoints[0], 5);
    EXPECT_EQ(state.zeroPoints[1], -10);
    const auto requests = RequestBytes();
    ASSERT_EQ(requests.size(), 3u);
    // Both corrections share one frame as signed 16-bit tenths, low byte first: 0.5 is 5, sent as
    // 05 00, and -1.0 is -10, sent as F6 FF. The 04 before them matches their four bytes.
    EXPECT_EQ(requests[2], (Bytes{0xC1, 0x01, 0x11, 0x00, 0x04, 0x05, 0x00, 0xF6, 0xFF, 0x55, 0x26}));

    // Reading back shows what was written; the edits were only the store.
    TH().InitCurves();
    ClickIn(TH(), IDC_READ_ZERO_POINT);
    EXPECT_EQ(TH().GetDlgItemText(IDC_ZERO_POINT1), "0.5");
    EXPECT_EQ(TH().GetDlgItemText(IDC_ZERO_POINT2), "-1.0");
}

TEST_P(CalibrationPanelsOnBothLinks, FailuresShowTheirMessageAndChangeNoEdit) {
    UseLink(GetParam());
    // Both texts differ from what a reset panel shows, -40.0 and 0.0, so a failed read that reset
    // or cleared the edits would be noticed.
    SetRows(TH(), TH().Table1(), {"1.5"});
    TH().SetDlgItemText(IDC_ZERO_POINT1, "2.5");
    FailEverything();
    ClickIn(TH(), IDC_READ_CURVE1);
    ClickIn(TH(), IDC_READ_ZERO_POINT);
    ClickIn(TH(), IDC_WRITE_CURVE2);
    ClickIn(TH(), IDC_WRITE_ZERO_POINT);
    // The exact list ties one message to each press, in order: two failed reads, then two failed
    // writes. Retries within a press must not add messages of their own.
    EXPECT_EQ(Messages(), (QStringList{"数据读取失败", "数据读取失败", "数据设置失败", "数据设置失败"}));
    EXPECT_EQ(TH().GetDlgItemText(Table1RowId(1)), "1.5");
    EXPECT_EQ(TH().GetDlgItemText(IDC_ZERO_POINT1), "2.5");
}

TEST_F(CalibrationPanels, ReplyOfTheWrongLengthIsAFailedRead) {
    // A valid frame one byte short of the curve reply.
    sim::Fault shortReply;
    shortReply.lengthDelta = -1;
    // 0x04 is the command byte of the curve read, so the fault is limited to that command.
    Sim().SetFault(static_cast<std::uint8_t>(0x04), shortReply);
    ClickIn(TH(), IDC_READ_CURVE1);
    EXPECT_EQ(Messages(), QStringList{"数据读取失败"});
    // The reply is rejected as a whole: none of the rows takes a value from the part that did
    // arrive.
    EXPECT_EQ(Rows(TH(), TH().Table1()), kTemperatureIdentity);
}

TEST_F(CalibrationPanels, AddressTextOf300GoesOutAs0x2C) {
    // The address travels in the second byte of the frame, which holds eight bits. 300 is 0x12C,
    // so 0x2C, or 44, is what remains.
    SetText(IDC_DEVICE_ADDRESS, "300");
    FailEverything();
    ClickIn(TH(), IDC_READ_ZERO_POINT);
    // Guards the index below. The simulator records a request even while every exchange is made to
    // fail.
    ASSERT_FALSE(RequestBytes().empty());
    EXPECT_EQ(RequestBytes()[0][1], 0x2C);
}

TEST_F(CalibrationPanels, TypedValuesAreClampedAsTheyAreTyped) {
    const int row = Table1RowId(3);
    auto* edit = qobject_cast<QLineEdit*>(TH().GetDlgItem(row));
    edit->clear();
    edit->setFocus();
    // The keys are sent in two steps to show the text between them. -4 lies in the range and stays
    // without a decimal; the 5 makes it -45, below -40, and the edit changes at once to the limit,
    // now with its decimal.
    QTest::keyClicks(edit, "-4");
    EXPECT_EQ(edit->text(), "-4");
    QTest::keyClick(edit, Qt::Key_5);
    EXPECT_EQ(edit->text(), "-40.0");

    // 1 and 10 fit the humidity range, so the text changes at the third key, when 105 passes 100.
    // In the next edit a lone minus sign is left alone and -5 ends at 0.0.
    Type(TH(), Table2RowId(4), "105");
    EXPECT_EQ(TH().GetDlgItemText(Table2RowId(4)), "100.0");
    Type(TH(), Table2RowId(5), "-5");
    EXPECT_EQ(TH().GetDlgItemText(Table2RowId(5)), "0.0");
    // Letters and extra decimals stay as typed; the corrections are checked
    // when they are written.
    Type(TH(), Table2RowId(6), "ab");
    EXPECT_EQ(TH().GetDlgItemText(Table2RowId(6)), "ab");
    // 12.345 lies inside the range, so the text is not reformatted while it is typed.
    Type(TH(), Table1RowId(7), "12.345");
    EXPECT_EQ(TH().GetDlgItemText(Table1RowId(7)), "12.345");
    // A zero point is not held to a table's range: 500 stays here, where a table row would have
    // turned to 100.0.
    Type(TH(), IDC_ZERO_POINT2, "500");
    EXPECT_EQ(TH().GetDlgItemText(IDC_ZERO_POINT2), "500");
}

TEST_F(CalibrationPanels, ShiftMovesTheTableTheComboNames) {
    // One press of a shift button: the combo text and the step to enter, the direction, and which
    // of the two tables has to move.
    struct Case {
        const char* combo;
        const char* step;
        bool up;
        bool firstTable;
    };
    const Case cases[] = {
        {"温度", "0.5", true, true},
        {"湿度", "0.5", true, false},
        {"anything", "2", false, false},  // any other text means the second table
        {"温度 ", "1", true, false},       // only the exact name picks the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combo);
        // Puts both tables back to their raw points, so that the rounds do not add up and each
        // expectation can start from the identity lists.
        TH().InitCurves();
        SetComboText(TH(), c.combo);
        TH().SetDlgItemText(IDC_SHIFT_STEP, QString::fromUtf8(c.step));
        ClickIn(TH(), c.up ? IDC_SHIFT_UP : IDC_SHIFT_DOWN);
        EXPECT_EQ(TH().Channel(), QString::fromUtf8(c.combo));
        const double step = (c.up ? 1 : -1) * QString::fromUtf8(c.step).toDouble();
        const auto& moved = c.firstTable ? TH().Table1() : TH().Table2();
        const auto& still = c.firstTable ? TH().Table2() : TH().Table1();
        const QStringList& identity = c.firstTable ? kTemperatureIdentity : kHumidityIdentity;
        // Both tables end at 100.0; they differ in the lower limit, -40.0 or 0.0.
        const double low = c.firstTable ? -40.0 : 0.0;
        QStringList expected;
        for (const QString& v : identity) {
            // The shift stops at the limits. Up by 0.5, -40.0 becomes -39.5 while 100.0 would be
            // 100.5 and stays; down by 2, humidity 10.0 becomes 8.0 and 0.0 stays.
            expected << QString::number(std::clamp(v.toDouble() + step, low, 100.0), 'f', 1);
        }
        EXPECT_EQ(Rows(TH(), moved), expected);
        EXPECT_EQ(Rows(TH(), still), c.firstTable ? kHumidityIdentity : kTemperatureIdentity);
        EXPECT_EQ(TH().GetDlgItemText(IDC_ZERO_POINT1), "0.0");  // never shifted
    }
    // Shifting changes the edits alone. The logger learns of it when the curve is written.
    EXPECT_TRUE(Sim().Requests().empty());
}

// 5000 went out as -1553.6; a correction the field cannot carry is refused.
TEST_F(CalibrationPanels, ZeroPointsThatDoNotFitTheirFieldAreRefused) {
    // The limits are those of a signed 16-bit field counted in tenths: -32768 to 32767 is -3276.8
    // to 3276.7. 5000 would need 50000, which wraps to -15536. The second value lies beyond what a
    // double can hold and must be refused in the same way.
    const struct {
        const char* channel1;
        const char* channel2;
        const char* message;
    } cases[] = {
        {"5000", "0.0", "通道1零点矫正值应在-3276.8到3276.7之间"},
        {"0.0", "-1e400", "通道2零点矫正值应在-3276.8到3276.7之间"},
    };
    for (const auto& c : cases) {
        // Drops the message of the round before, so that each round is judged by its own. The
        // message has to name the channel whose value does not fit.
        messages_.Clear();
        TH().SetDlgItemText(IDC_ZERO_POINT1, QString::fromUtf8(c.channel1));
        TH().SetDlgItemText(IDC_ZERO_POINT2, QString::fromUtf8(c.channel2));
        ClickIn(TH(), IDC_WRITE_ZERO_POINT);
        EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(c.message)});
    }
    // The refusal comes before anything is sent; the channel that does fit is not written either.
    EXPECT_TRUE(Sim().Requests().empty());
}

// A step of 1e400 once turned every row into "inf", which went out as 0.0.
TEST_F(CalibrationPanels, ShiftByAStepBeyondAnyNumberEndsAtTheRangeAndWritesIt) {
    SetComboText(TH(), "温度");
    TH().SetDlgItemText(IDC_SHIFT_STEP, "1e400");
    ClickIn(TH(), IDC_SHIFT_UP);
    // 1e400 is more than a double can hold, yet each row stops at the upper limit. The press in
    // the other direction then has to bring the rows from there to -40.0, which works only if they
    // still hold real numbers.
    EXPECT_EQ(Rows(TH(), TH().Table1()), QStringList(15, "100.0"));
    ClickIn(TH(), IDC_SHIFT_DOWN);
    EXPECT_EQ(Rows(TH(), TH().Table1()), QStringList(15, "-40.0"));
    ClickIn(TH(), IDC_WRITE_CURVE1);
    EXPECT_EQ(Messages(), QStringList{"数据设置成功"});
    const auto curve = Sim().StateCopy().curves[0];
    for (int k = 0; k < 15; ++k) {
        // -40.0 in tenths: the limit shown in the edits is what reaches the logger.
        EXPECT_EQ(curve[static_cast<std::size_t>(k)], -400) << k;
    }
}

TEST_F(CalibrationPanels, ShiftWithAnUnreadableStepRewritesEveryRowWithOneDecimal) {
    SetComboText(TH(), "温度");
    // One text with too many decimals, one that is no number and one that rounds to zero from
    // below. The fourth row keeps its raw point for comparison.
    SetRows(TH(), TH().Table1(), {"12.34", "abc", "-0.04"});
    TH().SetDlgItemText(IDC_SHIFT_STEP, "x");
    ClickIn(TH(), IDC_SHIFT_UP);
    const QStringList rows = Rows(TH(), TH().Table1());
    // The unreadable step counts as 0, as the unchanged -10.0 shows. The rows are still read and
    // rewritten: 12.34 becomes 12.3, "abc" becomes 0.0, and -0.04 keeps its sign as -0.0.
    EXPECT_EQ(rows.mid(0, 4), (QStringList{"12.3", "0.0", "-0.0", "-10.0"}));
}

TEST_P(CalibrationPanelsOnBothLinks, TwoTemperaturePanelFillsAndWritesItsFifteenRowSecondTable) {
    UseLink(GetParam());
    // Kind 2 brings up the panel with two temperature channels, where the second table has fifteen
    // rows instead of eleven.
    ChooseKind(2);
    ASSERT_TRUE(TT().isVisible());
    Sim().WithState([](sim::LoggerState& s) {
        for (int k = 0; k < 20; ++k) {
            // Slot k holds 10.0 times k degrees, so the slots from 11 on exceed the table's limit.
            // The last five lie past its fifteen rows and must not show.
            s.curves[1][k] = static_cast<std::int16_t>(100 * k);
        }
    });
    ClickIn(TT(), IDC_READ_CURVE2);
    QStringList expected;
    for (int k = 0; k < 15; ++k) {
        expected << QString::number(std::min(10.0 * k, 100.0), 'f', 1);
    }
    EXPECT_EQ(Rows(TT(), TT().Table2()), expected);
    EXPECT_EQ(TT().GetDlgItemText(IDC_TABLE2_ROW12), "100.0");  // slot 12: 110.0 clamped

    // Rows 12..15 at 70..100 land in request bytes 27..34; 35..44 stay zero.
    SetRows(TT(), TT().Table2(), kTemperatureIdentity);
    // The read above is already on record; clearing it leaves the write as the single request to
    // look at.
    Sim().ClearRequests();
    ClickIn(TT(), IDC_WRITE_CURVE2);
    EXPECT_EQ(Messages(), QStringList{"数据设置成功"});
    const auto requests = RequestBytes();
    ASSERT_EQ(requests.size(), 1u);
    // Five bytes come before the values, then twenty slots of two bytes, then two closing bytes.
    // Row 12 is slot 11 and so starts at byte 5 + 22 = 27; its 70.0 is 700, or 0x2BC, sent as BC
    // 02.
    ASSERT_EQ(requests[0].size(), 47u);
    EXPECT_EQ(Bytes(requests[0].begin() + 27, requests[0].begin() + 35),
              (Bytes{0xBC, 0x02, 0x20, 0x03, 0x84, 0x03, 0xE8, 0x03}));
    EXPECT_EQ(Bytes(requests[0].begin() + 35, requests[0].begin() + 45), Bytes(10, 0));
    EXPECT_EQ(Sim().StateCopy().curves[1][14], 1000);

    // Both tables hold temperatures: -50 in the second gives -40.0, 120 gives 100.0.
    Type(TT(), IDC_TABLE2_ROW1, "-50");
    EXPECT_EQ(TT().GetDlgItemText(IDC_TABLE2_ROW1), "-40.0");
    Type(TT(), Table2RowId(14), "120");
    EXPECT_EQ(TT().GetDlgItemText(Table2RowId(14)), "100.0");

    // Shift down with "温度2" moves all 15 rows; -40.0 stays.
    TT().InitCurves(2);
    TT().Combo(IDC_SHIFT_TABLE)->setCurrentIndex(1);
    ClickIn(TT(), IDC_SHIFT_DOWN);
    QStringList shifted = kTemperatureIdentity;
    for (qsizetype k = 0; k < shifted.size(); ++k) {
        // Moving down, the lower limit is the one that can be met: -40.0 would be -41.0 and stays,
        // -30.0 becomes -31.0.
        shifted[k] = QString::number(std::max(shifted[k].toDouble() - 1.0, -40.0), 'f', 1);
    }
    EXPECT_EQ(Rows(TT(), TT().Table2()), shifted);
    EXPECT_EQ(Rows(TT(), TT().Table1()), kTemperatureIdentity);
}

TEST_F(CalibrationPanels, OneTemperaturePanelDisablesItsSecondTableButKeepsTheSecondCorrection) {
    ChooseKind(0);
    ASSERT_TRUE(TT().isVisible());
    // With one channel the second table is reset to 0.0 in every row, not to the raw points.
    EXPECT_EQ(Rows(TT(), TT().Table2()), QStringList(15, QStringLiteral("0.0")));
    EXPECT_EQ(Rows(TT(), TT().Table1()), kTemperatureIdentity);
    for (const int id : TT().Table2().rowIds) {
        EXPECT_FALSE(TT().GetDlgItem(id)->isEnabled()) << id;
    }
    for (const int id : {IDC_ZERO_POINT2, IDC_READ_CURVE2, IDC_WRITE_CURVE2}) {
        EXPECT_FALSE(TT().GetDlgItem(id)->isEnabled()) << id;
    }
    // The casts bring the ids and the result of Table1RowId to one type, which a braced list in a
    // range-for needs.
    for (const int id : {int(IDC_ZERO_POINT1), int(IDC_READ_CURVE1), int(IDC_WRITE_CURVE1),
                         int(IDC_READ_ZERO_POINT), int(IDC_WRITE_ZERO_POINT), Table1RowId(1)}) {
        EXPECT_TRUE(TT().GetDlgItem(id)->isEnabled()) << id;
    }
    QComboBox* channel = TT().Combo(IDC_SHIFT_TABLE);
    ASSERT_EQ(channel->count(), 1);
    EXPECT_EQ(channel->currentText(), "温度1");

    // The corrections still travel for both channels.
    Sim().WithState([](sim::LoggerState& s) { s.zeroPoints = {15, -25}; });
    ClickIn(TT(), IDC_READ_ZERO_POINT);
    EXPECT_EQ(TT().GetDlgItemText(IDC_ZERO_POINT2), "-2.5");
    // The text is set by code because the disabled edit takes no keys. The logger's value going
    // from -25 to 0 shows that the write carries the second channel too.
    TT().SetDlgItemText(IDC_ZERO_POINT2, "0.0");
    ClickIn(TT(), IDC_WRITE_ZERO_POINT);
    EXPECT_EQ(Sim().StateCopy().zeroPoints[1], 0);

    // A typed name other than "温度1" still moves the disabled table's texts.
    SetComboText(TT(), "x");
    ClickIn(TT(), IDC_SHIFT_UP);
    EXPECT_EQ(Rows(TT(), TT().Table2()), QStringList(15, QStringLiteral("1.0")));

    // Back to two channels: everything enabled again, both items offered.
    ChooseKind(2);
    EXPECT_TRUE(TT().GetDlgItem(IDC_TABLE2_ROW12)->isEnabled());
    EXPECT_TRUE(TT().GetDlgItem(IDC_WRITE_CURVE2)->isEnabled());
    // The pointer was taken while one channel was chosen: a change of kind refills the same combo
    // and does not replace it.
    EXPECT_EQ(channel->count(), 2);
    EXPECT_EQ(Rows(TT(), TT().Table2()), kTemperatureIdentity);
}

TEST_F(CalibrationPanels, EnterAndEscapeInAPanelEditNeitherSendNorClose) {
    // The edit needs an active window to hold the keyboard focus. In a Qt dialog, Return that the
    // edit lets through can press the default button, and Escape can close the dialog.
    dlg_->activateWindow();
    QApplication::setActiveWindow(dlg_.get());
    auto* edit = qobject_cast<QLineEdit*>(TH().GetDlgItem(Table1RowId(2)));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Escape);
    // Gives a close or a press that was merely queued by the keys the chance to happen before the
    // checks.
    QApplication::processEvents();
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_TRUE(TH().isVisible());
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join('|').toStdString();
    EXPECT_TRUE(Sim().Requests().empty());
}

// --- the logger-kind selector ------------------------------------------------------

QStringList Headings(platform::CListCtrl* list) {
    QStringList out;
    for (int i = 0; i < list->GetColumnCount(); ++i) {
        out << list->horizontalHeaderItem(i)->text();
    }
    return out;
}

TEST_F(CalibrationPanels, EachKindShowsItsPanelChannelCountAndColumns) {
    // What the window has to look like after a kind is chosen: the channel count, which of the
    // three panels is visible, and whether the label filter is.
    struct Case {
        int kind;
        int channels;
        bool th, tt, gprs, filter;
    };
    // Kind 1 comes twice. The second time it follows kind 4, so the list must go back from the six
    // label columns to the four standard ones.
    const Case cases[] = {
        {0, 1, false, true, false, false}, {1, 2, true, false, false, false},
        {2, 2, false, true, false, false}, {3, 2, false, false, true, false},
        {4, 2, false, false, true, true},  {1, 2, true, false, false, false},
    };
    const QStringList standard = {"序号", "时间", "通道1", "通道2"};
    const QStringList label = {"序号", "ID", "时间", "通道1", "通道2", "报警"};
    platform::CListCtrl* list = dlg_->List(IDC_HISTORY_LIST);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Leaves a row, a filter entry and a record count behind in every round. Without them the
        // checks for emptiness below would pass even if a change of kind cleared nothing.
        list->InsertItem(0, "x");
        dlg_->m_comboFilter->AddString("7");
        SetText(IDC_RECORD_COUNT, "12");
        ChooseKind(c.kind);
        EXPECT_EQ(dlg_->ChannelCount, c.channels);
        EXPECT_EQ(TH().isVisible(), c.th);
        EXPECT_EQ(TT().isVisible(), c.tt);
        EXPECT_EQ(dlg_->m_panelGprs->isVisible(), c.gprs);
        EXPECT_EQ(dlg_->IsDlgItemVisible(IDC_LABEL_FILTER), c.filter);
        EXPECT_EQ(Headings(list), c.filter ? label : standard);
        EXPECT_EQ(list->GetItemCount(), 0);
        EXPECT_EQ(dlg_->m_comboFilter->GetCount(), 0);
        EXPECT_EQ(Text(IDC_RECORD_COUNT), "");
        const int widths[] = {50, 50, 200, 70, 70, 70};
        for (int i = 0; i < list->GetColumnCount(); ++i) {
            // The standard list lacks the ID column, so the time, 200 wide, moves from column 2 to
            // column 1 and the channels follow it at 70.
            const int expected = c.filter ? widths[i] : (i == 0 ? 50 : i == 1 ? 200 : 70);
            EXPECT_EQ(list->columnWidth(i), expected) << i;
        }
    }
}

TEST_F(CalibrationPanels, ChoosingTheSameKindAgainResetsItsPanel) {
    SetRows(TH(), TH().Table1(), {"5.0"});
    TH().SetDlgItemText(IDC_SHIFT_STEP, "3");
    SetComboText(TH(), "湿度");
    // Kind 1 is the one shown from the start, so this choice changes nothing in the selector and
    // must reset the panel all the same.
    ChooseKind(1);
    EXPECT_EQ(Rows(TH(), TH().Table1()), kTemperatureIdentity);
    EXPECT_EQ(TH().GetDlgItemText(IDC_SHIFT_STEP), "1.0");
    EXPECT_EQ(TH().Combo(IDC_SHIFT_TABLE)->currentText(), "湿度");  // the combo keeps its text

    // The GPRS kinds leave the calibration panels as they are.
    SetRows(TH(), TH().Table1(), {"6.0"});
    ChooseKind(3);
    EXPECT_EQ(TH().GetDlgItemText(Table1RowId(1)), "6.0");
}

TEST_P(CalibrationPanelsOnBothLinks, LiveReadingFollowsTheChannelCountOfTheKind) {
    UseLink(GetParam());
    // In tenths, 23.5 and 65.0. The logger holds a second value throughout, so what the second
    // field shows depends on the chosen kind alone.
    Sim().WithState([](sim::LoggerState& s) { s.liveValues = {235, 650}; });
    ChooseKind(0);
    Click(IDC_READ_LIVE);
    EXPECT_EQ(Text(IDC_LIVE_CH1), "23.5");
    // With one channel the second field gets this text instead of the value, and no message
    // appears.
    EXPECT_EQ(Text(IDC_LIVE_CH2), "ERR");
    ChooseKind(2);
    Click(IDC_READ_LIVE);
    EXPECT_EQ(Text(IDC_LIVE_CH2), "65.0");
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join('|').toStdString();
}

}  // namespace
}  // namespace ravex::app
