// What the desktop shows of the program's boxes and colours: Qt's own texts
// in the program's language, message boxes wide enough for their title, and
// the program's colours readable on light and dark palettes.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <memory>

#include "platform/dialog.h"
#include "platform/message_box.h"
#include "platform/qt_translations.h"
#include "platform/readable_colour.h"
#include "support/qt_fixture.h"

namespace ravex::test {
namespace {

using platform::ContrastRatio;
using platform::ReadableColour;

// One character in the range is enough, so a label that mixes Chinese with a Latin shortcut letter
// still passes. An empty text gives false.
bool HasChinese(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) {
            return true;
        }
    }
    return false;
}

class QtTranslationsTest : public QtTest {
protected:
    // Translators belong to the whole application, so they are taken out here even when a failed
    // ASSERT leaves the test early. The test body also removes them itself, so this call must do
    // no harm a second time.
    void TearDown() override { platform::RemoveQtTranslations(); }
};

TEST_F(QtTranslationsTest, MessageBoxAndFileDialogSpeakTheProgramsLanguage) {
    // The catalogue goes in before the box and the dialog are built, because their texts are
    // looked up during construction. Without it the later checks would mean nothing, hence ASSERT.
    ASSERT_TRUE(platform::InstallQtTranslations());
    auto box = platform::CreateMessageBox(nullptr, QStringLiteral("时间设置成功"), QString(),
                                          platform::MessageIcon::Information);
    ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
    EXPECT_EQ(box->button(QMessageBox::Ok)->text(), QStringLiteral("确定"));

    QFileDialog dialog;
    // A native dialog is drawn by the platform and would not fill Qt's own labels, which the
    // lookups below need.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The labels are found by the object names Qt gives them inside its dialog. Should a name not
    // match, findChild returns null and the ASSERTs stop the test before the loop dereferences it.
    const auto* fileName = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    const auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(fileName, nullptr);
    ASSERT_NE(lookIn, nullptr);
    for (const QLabel* label : {fileName, lookIn}) {
        EXPECT_TRUE(HasChinese(label->text())) << label->text().toStdString();
    }
    EXPECT_TRUE(HasChinese(dialog.windowTitle())) << dialog.windowTitle().toStdString();

    // Taken out again, Qt speaks English: the texts above came from the catalogue.
    platform::RemoveQtTranslations();
    // A new box is built after the removal, so its button text is looked up with no catalogue in
    // place.
    auto english = platform::CreateMessageBox(nullptr, QStringLiteral("x"), QString(),
                                              platform::MessageIcon::None);
    EXPECT_EQ(english->button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
}

// The title bar needs the caption's width in its bold font and room for its
// icon and at least three buttons beside it.
int LeastWidthForTitle(const QString& caption) {
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // The icon and the three buttons are each counted as one font height wide. With a bold font 20
    // pixels high, that adds 80 pixels to the caption.
    return metrics.horizontalAdvance(caption) + 4 * metrics.height();
}

// The width is held against two measures: the estimate made in this test and the program's own
// MessageBoxWidthForTitle. The first keeps the second honest, since a program function that asked
// for too little would otherwise agree with itself.
TEST_F(QtTest, MessageBoxIsWideEnoughForItsTitle) {
    const struct {
        const char* text;
        const char* caption;
    } cases[] = {
        {"OK", "RavexTool"},
        {"时间设置成功", "RavexTool"},
        {"设置成功", "岚澈科技 - 配置工具 V1.8.1 — RavexTool"},
        // A long text makes its own width; the title takes no more.
        {"数据读取失败：仪器没有应答，请检查串口号、地址和仪器电源后再试一次。", "RavexTool"},
    };
    for (const auto& c : cases) {
        const QString caption = QString::fromUtf8(c.caption);
        auto box = platform::CreateMessageBox(nullptr, QString::fromUtf8(c.text), caption,
                                              platform::MessageIcon::Information);
        // The box gets its final size when it is shown and its pending events have run, so width()
        // is read after both.
        box->show();
        QApplication::processEvents();
        EXPECT_GE(box->width(), LeastWidthForTitle(caption)) << c.text;
        EXPECT_GE(box->width(), platform::MessageBoxWidthForTitle(caption)) << c.text;
        box->hide();
    }
}

TEST_F(QtTest, MessageBoxTitleNeverWidensItBeyondTheScreen) {
    // Even at 5 pixels a letter this caption would need 10000 pixels, so the screen has to be what
    // limits the box.
    const QString caption(2000, QLatin1Char('W'));
    auto box = platform::CreateMessageBox(nullptr, QStringLiteral("x"), caption,
                                          platform::MessageIcon::None);
    box->show();
    QApplication::processEvents();
    ASSERT_NE(box->screen(), nullptr);
    EXPECT_LE(box->width(), box->screen()->availableGeometry().width());
    box->hide();
}

// A dark desktop theme (as Breeze Dark or Adwaita-dark give it) and the light one.
QPalette DarkPalette() {
    // Roles not set below keep the values of a default palette. setColor without a group sets the
    // active, inactive and disabled colours alike.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x23, 0x23, 0x23));
    dark.setColor(QPalette::AlternateBase, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    return dark;
}

// The ratio is (lighter + 0.05) / (darker + 0.05), taken over relative luminances. Black on white
// gives 1.05 / 0.05 = 21, and pure red, with luminance 0.2126, gives 1.05 / 0.2626, about 4.0.
TEST(ReadableColour, ContrastRatioFollowsTheGuidelinesFormula) {
    const struct {
        QColor a, b;
        double ratio;
    } cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::white, 1.0},
        {QColor(0, 0, 255), Qt::white, 8.59},
        {QColor(255, 0, 0), Qt::white, 4.0},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01) << c.a.name().toStdString();
        // Swapping the colours must not change the result, so callers need not know which one is
        // lighter.
        EXPECT_NEAR(ContrastRatio(c.b, c.a), c.ratio, 0.01) << c.a.name().toStdString();
    }
}

TEST(ReadableColour, DarkBackgroundsGetAReadableShadeOfTheSameHue) {
    const QColor programColours[] = {QColor(0, 0, 255), QColor(255, 0, 0),
                                     QColor(0xB0, 0x00, 0x00), QColor(0x20, 0x20, 0x20)};
    // The last grey is the hardest for light text, yet white still reaches about 6.3 to 1 on it.
    const QColor backgrounds[] = {QColor(0x35, 0x35, 0x35), QColor(0x23, 0x23, 0x23), Qt::black,
                                  QColor(0x2e, 0x34, 0x36), QColor(0x60, 0x60, 0x60)};
    for (const QColor& wanted : programColours) {
        for (const QColor& background : backgrounds) {
            const QColor shown = ReadableColour(wanted, background);
            EXPECT_GE(ContrastRatio(shown, background), platform::kReadableContrast)
                << wanted.name().toStdString() << " on " << background.name().toStdString();
            // Greys and white have no hue to compare: hslHue() gives -1 for them. For the rest, 2
            // degrees allow for rounding to 8-bit channels.
            if (wanted.hslSaturation() > 0 && shown != Qt::white) {
                EXPECT_NEAR(shown.hslHue(), wanted.hslHue(), 2) << wanted.name().toStdString();
            }
        }
    }
}

// A colour that is readable already must come back exactly as it was. Red on 0xEFEFEF is the
// lowest pair here, at about 3.5 to 1.
TEST(ReadableColour, LightBackgroundsKeepTheProgramsColours) {
    const QColor light[] = {Qt::white, QColor(0xef, 0xef, 0xef), QColor(0xf6, 0xf5, 0xf4)};
    for (const QColor& background : light) {
        for (const QColor& wanted :
             {QColor(255, 0, 0), QColor(0, 0, 255), QColor(0xB0, 0x00, 0x00)}) {
            EXPECT_EQ(ReadableColour(wanted, background), wanted)
                << wanted.name().toStdString() << " on " << background.name().toStdString();
        }
        // A light colour there is no colour of the program's: it is darkened.
        const QColor pale(0xee, 0xee, 0xee);
        // On white this grey starts at about 1.16 to 1, so returning it unchanged would fail.
        EXPECT_GE(ContrastRatio(ReadableColour(pale, background), background),
                  platform::kReadableContrast);
    }
}

constexpr int kValue = 20;
constexpr int kEditValue = 21;
// Both kinds are needed because their texts use different palette roles: the static draws
// WindowText on Window, the edit draws Text on Base.
constexpr platform::ControlTemplate kColourControls[] = {
    {kValue, platform::ControlKind::Static, "23.5", 10, 10, 40, 9, 0, platform::kStyleNone, 0},
    {kEditValue, platform::ControlKind::Edit, "23.5", 10, 24, 40, 12, 0, platform::kStyleNone,
     0},
};
const platform::DialogTemplate kColourTemplate{903, "颜色", 80, 50, "宋体", 12, kColourControls};

class ProgramColoursTest : public QtTest {
protected:
    void TearDown() override { QApplication::setPalette(light_); }
    // Read while the fixture is constructed, before the test body changes the palette, so TearDown
    // can put back what the test started with. The test counts on it being light enough to leave
    // blue alone.
    const QPalette light_ = QApplication::palette();
};

TEST_F(ProgramColoursTest, SetColoursStayReadableWhenTheThemeTurnsDark) {
    platform::CDialog dlg(kColourTemplate, nullptr);
    dlg.Create();
    dlg.show();
    const QColor blue(0, 0, 255);
    dlg.SetDlgItemTextColor(kValue, blue);
    dlg.SetDlgItemTextColor(kEditValue, blue);
    // The light palette keeps the colour as it always was.
    EXPECT_EQ(dlg.GetDlgItem(kValue)->palette().color(QPalette::WindowText), blue);
    EXPECT_EQ(dlg.GetDlgItem(kEditValue)->palette().color(QPalette::Text), blue);

    // The desktop switches to a dark theme while the window is open.
    QApplication::setPalette(DarkPalette());
    // Lets the palette change reach the open dialog before its colours are read.
    QApplication::processEvents();
    const QPalette& value = dlg.GetDlgItem(kValue)->palette();
    // Plain blue would reach only about 1.4 to 1 on 0x353535, so the dialog must have worked out a
    // new shade.
    EXPECT_GE(ContrastRatio(value.color(QPalette::WindowText), value.color(QPalette::Window)),
              platform::kReadableContrast);
    // The background must follow the theme as well. A label stuck on its old light background
    // would pass the contrast check above with plain blue.
    EXPECT_EQ(value.color(QPalette::Window), QColor(0x35, 0x35, 0x35));
    const QPalette& edit = dlg.GetDlgItem(kEditValue)->palette();
    EXPECT_GE(ContrastRatio(edit.color(QPalette::Text), edit.color(QPalette::Base)),
              platform::kReadableContrast);

    // And back.
    QApplication::setPalette(light_);
    QApplication::processEvents();
    // Getting pure blue back shows that the dialog remembers the colour it was asked for and does
    // not derive the next shade from the adjusted one.
    EXPECT_EQ(dlg.GetDlgItem(kValue)->palette().color(QPalette::WindowText), blue);
}

}  // namespace
}  // namespace ravex::test
