/*
 * Asks for the reason of a logger write in a modal dialog with an editable list and two buttons.
 * Each change of the text runs Update, which switches OK by the trimmed reason; Ask shows the
 * dialog and hands its outcome to the caller.
 */
#include "app/reason_dlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ravex::app {

QStringList CommonReasons() {
    return {QStringLiteral("定期校准"), QStringLiteral("更换电池后设置"), QStringLiteral("纠正错误设置"),
            QStringLiteral("新记录仪投入使用"), QStringLiteral("按质量部门要求")};
}

CReasonDlg::CReasonDlg(const QString& what, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("reason"));
    setWindowTitle(QStringLiteral("修改原因"));
    if (parent != nullptr) {
        setFont(parent->font());
    }
    auto* prompt = new QLabel(QStringLiteral("“%1”将写入记录仪。请选择或输入修改原因(&R)：").arg(what), this);
    prompt->setWordWrap(true);
    // Editable: a common reason chosen, or the operator's own typed in.
    reason_ = new QComboBox(this);
    reason_->setObjectName(QStringLiteral("reasonText"));
    reason_->setAccessibleName(QStringLiteral("修改原因"));
    reason_->setEditable(true);
    // Without this, Enter would add the typed text to the list.
    reason_->setInsertPolicy(QComboBox::NoInsert);
    reason_->addItems(CommonReasons());
    // Adding the items selects the first one; -1 takes that back, so the field starts empty with
    // its placeholder and no reason is given by default.
    reason_->setCurrentIndex(-1);
    reason_->lineEdit()->setPlaceholderText(QStringLiteral("必填"));
    prompt->setBuddy(reason_);
    ok_ = new QPushButton(QStringLiteral("确定"), this);
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(reason_);
    layout->addLayout(buttons);
    setMinimumWidth(380);
    connect(reason_, &QComboBox::currentTextChanged, this, [this] { Update(); });
    connect(ok_, &QPushButton::clicked, this, [this] {
        // Blanks alone trim to nothing and are not accepted, whatever the button's state.
        if (!Reason().isEmpty()) {
            accept();
        }
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The signal was connected after the list was filled, so OK is set once by hand and starts
    // disabled.
    Update();
    reason_->setFocus();
}

QString CReasonDlg::Reason() const { return reason_->currentText().trimmed(); }

void CReasonDlg::Update() { ok_->setEnabled(!Reason().isEmpty()); }

std::optional<std::string> CReasonDlg::Ask(const QString& what, QWidget* parent) {
    CReasonDlg dlg(what, parent);
    // Closing the window counts as Cancel: exec returns Rejected for both.
    if (dlg.exec() != QDialog::Accepted || dlg.Reason().isEmpty()) {
        return std::nullopt;
    }
    return dlg.Reason().toStdString();
}

}  // namespace ravex::app
