// What the main window's child windows (the archive, report, bus scan and
// batch windows) see of it: the link and the logger the operator set up
// there, and the few things they ask it to do. The main window implements
// it; a child window never reaches into its controls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/window_archive.h"
#include "archive/archive.h"
#include "link/link.h"
#include "protocol/domain.h"

namespace ravex::app {

class IWindowContext {
  public:
    virtual ~IWindowContext() = default;

    // The link radios, edit 1000 and the IP fields; a TCP link's endpoint is
    // the main window, read afresh for every exchange.
    virtual link::LinkSettings CurrentLinkSettings() = 0;
    // The IP fields as they stand (read on the UI thread, also when asked
    // from a worker).
    virtual void ReadNetEndpoint(std::string& ipAddress, int& tcpPort) = 0;
    // The link as the archive names it ("COM 3") and the address of edit 1001.
    virtual AuditContext CurrentAuditContext() = 0;
    // The logger kind chosen in combo 1098; nothing while no item is chosen.
    virtual std::optional<protocol::LoggerKind> CurrentKind() const = 0;
    // Puts `address` into the address edit, for the buttons that follow.
    virtual void UseAddress(int address) = 0;

    // One audit entry with the link and address the operator set, made by
    // the window's actor, who needs `right`; where the archive refuses it, a
    // message says so.
    virtual void Audit(accounts::Right right, const std::string& operation, const std::string& valuesSent,
                       const std::string& result) = 0;
    // Asked before an export or a report is made: why the window's actor may
    // not (the refusal is audited as an entry of `operation`); nothing where
    // it may.
    virtual std::optional<std::string> Refusal(accounts::Right right, const std::string& operation,
                                               const std::string& valuesSent) = 0;
    // Who writes now, for a window that writes to loggers itself (the batch).
    virtual operations::Acting CurrentActing() = 0;
    // The recording interval read from the logger at `address` on `link` is
    // no longer known (a batch is setting it).
    virtual void ForgetReadInterval(const std::string& link, int address) = 0;

    // The history list: a download is running into it, so nothing else may fill it.
    virtual bool IsDownloadRunning() const = 0;
    // A stored logger's merged series into the list, as if just downloaded.
    virtual void ListArchivedSeries(const archive::Logger& stored,
                                    const std::vector<archive::LabelSeries>& series) = 0;
    // The report dialog of the listed records; `stored`: the archive's logger
    // they came from.
    virtual void ShowReportDialog(const std::optional<archive::Logger>& stored) = 0;
};

}  // namespace ravex::app
