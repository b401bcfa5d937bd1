// The real main window, shown offscreen, with the simulator serving COM kCom
// and a TCP port, every message box recorded and the key filter of the
// application installed.
#pragma once

#include <QAbstractButton>
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/main_window_probe.h"
#include "platform/controls.h"
#include "platform/application.h"
#include "platform/message_box.h"
#include "resources/dialog_ids.h"
#include "support/qt_fixture.h"
#include "support/sim_fixture.h"

namespace ravex::app {

using Bytes = std::vector<std::uint8_t>;

// Chooses the link in UseLink() and serves as the parameter of the tests that run over both.
enum class LinkKind { Serial, Tcp };

class MainWindow : public test::SimFixture {
protected:
    static void SetUpTestSuite() { test::EnsureQtApplication(); }
    void SetUp() override {
        SimFixture::SetUp();
        // The sink is in place before the window is created, so message boxes raised while it is
        // being set up are recorded too.
        guard_ = std::make_unique<platform::ScopedMessageSink>(&messages_);
        dlg_ = std::make_unique<CRavexToolDlgProbe>();
        dlg_->Create();
        dlg_->show();
        filter_.SetMainWindow(dlg_.get());
        qApp->installEventFilter(&filter_);
        dlg_->SetDlgItemText(resources::IDC_COM_NUMBER, QString::number(kCom));
        Sim().ClearRequests();
    }
    void TearDown() override {
        // The filter goes before the window it points to, and the simulator's fixture is taken
        // down last, when no window can use it any more.
        qApp->removeEventFilter(&filter_);
        dlg_.reset();
        guard_.reset();
        SimFixture::TearDown();
    }

    void UseLink(LinkKind link) {
        if (link == LinkKind::Tcp) {
            // Address and port are filled in before the click, so the handler finds the
            // simulator's endpoint.
            dlg_->IpAddress(resources::IDC_IP_ADDRESS)->SetAddress({127, 0, 0, 1});
            dlg_->SetDlgItemText(resources::IDC_TCP_PORT, QString::number(Sim().TcpPort()));
            Click(resources::IDC_LINK_IP);
        } else {
            Click(resources::IDC_LINK_SERIAL);
        }
        // The mode is 1 for TCP and 0 for serial. A failure here ends this helper, not the test
        // that called it.
        ASSERT_EQ(dlg_->LinkMode, link == LinkKind::Tcp ? 1 : 0);
    }

    void Click(int id) {
        auto* button = qobject_cast<QAbstractButton*>(dlg_->GetDlgItem(id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }
    QString Text(int id) const { return dlg_->GetDlgItemText(id); }
    void SetText(int id, const char* text) { dlg_->SetDlgItemText(id, QString::fromUtf8(text)); }

    std::vector<Bytes> RequestBytes() {
        std::vector<Bytes> out;
        for (const auto& r : Sim().Requests()) {
            out.push_back(r.bytes);
        }
        return out;
    }
    QStringList Messages() const { return messages_.Texts(); }

    // Picks a logger kind in combo 1098 as the operator does (0 单温 … 4 标签).
    void ChooseKind(int index) {
        platform::CComboBox* kinds = dlg_->Combo(resources::IDC_DEVICE_TYPE);
        kinds->setCurrentIndex(index);
        // Setting the index in code does not emit activated(), which Qt reserves for a choice by
        // the user, so it is emitted by hand.
        emit kinds->activated(index);
    }

    // Makes the simulator stay silent. Nothing here lifts the fault again, so it belongs at the
    // end of a test.
    void FailEverything() {
        sim::Fault silent;
        silent.noReply = true;
        Sim().SetFault(std::nullopt, silent);
    }

    // Declared before the guard that points to it, and so destroyed after it.
    test::RecordingMessageSink messages_;
    std::unique_ptr<platform::ScopedMessageSink> guard_;
    platform::CKeyFilter filter_;
    std::unique_ptr<CRavexToolDlgProbe> dlg_;
};

class MainWindowOnBothLinks : public MainWindow, public ::testing::WithParamInterface<LinkKind> {};

// The text becomes the suffix of the test's name, where googletest accepts letters, digits and
// underscores.
inline const char* LinkName(const ::testing::TestParamInfo<LinkKind>& info) {
    return info.param == LinkKind::Serial ? "Serial" : "Tcp";
}



}  // namespace ravex::app
