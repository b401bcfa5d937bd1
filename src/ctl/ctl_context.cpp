/*
 * Ends a subcommand by writing its result to stdout or its failure to stderr and turning the
 * outcome into an exit status. Print, Fail, FailAll and Refuse also keep the text in one shared
 * string, which LastShown returns by reference, so the next such call replaces it. Context's
 * overrides forward to these functions, except Show, which leaves that string alone.
 */
#include "ctl/ctl_context.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ctl/ctl_actor.h"
#include "protocol/device_requests.h"

namespace ravex::ctl {

namespace {

std::string g_shown;

std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace

// Resolved once and kept, so the reference stays valid as long as the Context.
const operations::Acting& Context::By() {
    if (!by_) {
        by_ = ActingOf(args, ActorOf(args, archiveAt));
    }
    return *by_;
}

const std::string& LastShown() {
    return g_shown;
}

std::function<void(int done, int total)> TerminalCounter() {
    if (isatty(STDERR_FILENO) == 0) {
        // An empty function: calling it untested would throw.
        return {};
    }
    return [](int done, int total) {
        std::fprintf(stderr, "\r%d / %d", done, total);
        if (done >= total) {
            std::fputc('\n', stderr);
        }
        std::fflush(stderr);
    };
}

int Print(const Context& ctx, const Output& out) {
    // Kept as plain text even when ctx.json is set.
    g_shown = Trimmed(out.Render(false));
    std::fputs(out.Render(ctx.json).c_str(), stdout);
    // Buffered output may fail only at the flush, so its result decides the status.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

int Fail(const std::string& text) {
    g_shown = text;
    std::fprintf(stderr, "%s\n", text.c_str());
    return kExitFailed;
}

int FailAll(const std::vector<std::string>& texts) {
    g_shown.clear();
    for (const auto& t : texts) {
        // "a" and "b" give "a\nb", with no newline at the end.
        g_shown += (g_shown.empty() ? "" : "\n") + t;
    }
    for (const auto& t : texts) {
        std::fprintf(stderr, "%s\n", t.c_str());
    }
    return kExitFailed;
}

int Report(const Context& ctx, bool ok, const std::string& message) {
    if (!ok) {
        return Fail(message);
    }
    Output out;
    out.Text("message", message);
    return Print(ctx, out);
}

int Done(const Context& ctx, bool done) {
    return Report(ctx, done, done ? protocol::kMsgSetSucceeded : protocol::kMsgSetFailed);
}

int Refuse(const std::string& text) {
    g_shown = text;  // a write refused for who made it is audited with it
    std::fprintf(stderr, "%s\n", text.c_str());
    return kExitRefused;
}

// Without ctl:: the name would find this member instead.
int Context::Print(const Output& out) { return ctl::Print(*this, out); }

void Context::Show(const Output& out) {
    std::fputs(out.Render(json).c_str(), stdout);
    std::fflush(stdout);
}

int Context::Fail(const std::string& text) { return ctl::Fail(text); }

int Context::FailAll(const std::vector<std::string>& texts) { return ctl::FailAll(texts); }

int Context::Refuse(const std::string& text) { return ctl::Refuse(text); }

}  // namespace ravex::ctl
