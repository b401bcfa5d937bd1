// The data exchange between a dialog's members and its controls.
#include "platform/dialog.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QRegularExpression>

#include <climits>

#include "platform/controls.h"
#include "platform/message_box.h"

namespace ravex::platform {

namespace {

// The caption of the box that refuses a value.
QString ApplicationCaption() {
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("RavexTool") : name;
}

}  // namespace

void CDataExchange::Text(int id, int& value) {
    if (m_bFailed) {
        return;
    }
    if (m_pDlgWnd->GetDlgItem(id) == nullptr) {
        qWarning("data exchange: dialog %d has no control %d", m_pDlgWnd->Template().id, id);
        return;
    }
    if (!m_bSaveAndValidate) {
        m_pDlgWnd->SetDlgItemText(id, QString::number(value));
        return;
    }
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    QString text = m_pDlgWnd->GetDlgItemText(id).trimmed();
    bool ok = integer.match(text).hasMatch();
    qlonglong number = 0;
    if (ok) {
        if (text.front() == QLatin1Char('+')) {
            text.remove(0, 1);
        }
        number = text.toLongLong(&ok);  // false beyond 64 bits
        ok = ok && number >= INT_MIN && number <= INT_MAX;
    }
    if (!ok) {
        Fail(id, QStringLiteral("Please enter an integer."));
        return;
    }
    value = static_cast<int>(number);
}

void CDataExchange::Text(int id, QString& value) {
    if (m_bFailed) {
        return;
    }
    if (m_pDlgWnd->GetDlgItem(id) == nullptr) {
        qWarning("data exchange: dialog %d has no control %d", m_pDlgWnd->Template().id, id);
        return;
    }
    if (m_bSaveAndValidate) {
        value = m_pDlgWnd->GetDlgItemText(id);
    } else {
        m_pDlgWnd->SetDlgItemText(id, value);
    }
}

void CDataExchange::MinMaxInt(int id, int value, int min, int max) {
    if (m_bFailed || !m_bSaveAndValidate) {
        return;
    }
    if (value < min || value > max) {
        Fail(id, QStringLiteral("Please enter an integer between %1 and %2.").arg(min).arg(max));
    }
}

void CDataExchange::Radio(int firstId, int& value) {
    if (m_bFailed) {
        return;
    }
    const QList<int> ids = m_pDlgWnd->RadioGroupIds(firstId);
    if (ids.isEmpty()) {
        qWarning("data exchange: dialog %d has no radio %d", m_pDlgWnd->Template().id, firstId);
        return;
    }
    if (m_bSaveAndValidate) {
        value = -1;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (m_pDlgWnd->IsDlgButtonChecked(ids[i])) {
                value = static_cast<int>(i);
                break;
            }
        }
        return;
    }
    for (qsizetype i = 0; i < ids.size(); ++i) {
        m_pDlgWnd->CheckDlgButton(ids[i], i == value);
    }
}

void CDataExchange::ComboText(int id, QString& value) {
    if (m_bFailed) {
        return;
    }
    CComboBox* combo = m_pDlgWnd->Combo(id);
    if (combo == nullptr) {
        qWarning("data exchange: dialog %d has no combo %d", m_pDlgWnd->Template().id, id);
        return;
    }
    if (m_bSaveAndValidate) {
        value = combo->currentText();
        return;
    }
    const int match = combo->FindStringPrefix(value);
    if (match >= 0) {
        combo->SetCurSel(match);
    } else if (combo->isEditable()) {
        combo->setEditText(value);
    }
}

void CDataExchange::Fail(int id, const QString& message) {
    m_bFailed = true;
    MessageBox(m_pDlgWnd, message, ApplicationCaption(), MessageIcon::Warning);
    QWidget* control = m_pDlgWnd->GetDlgItem(id);
    if (control == nullptr) {
        return;
    }
    control->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->selectAll();
    }
}

}  // namespace ravex::platform
