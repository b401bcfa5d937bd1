/*
 * Drives the PostgreSQL command line tools as child processes to build, start, query and remove a
 * private server. The first call of Instance() runs the constructor, which checks the tools, makes
 * the directory, runs initdb and then pg_ctl; a step that fails leaves its text in problem_ and
 * running_ false. The tools that touch the data directory go through AsServerUser, while psql and
 * pg_dump run as the calling user and reach the server by port_. Stop() ends the server before it
 * removes the directory.
 */
#include "pg_server.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace ravex::archive::test {

int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* err) {
    QProcess p;
    QStringList args;
    for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    p.start(QString::fromStdString(argv[0]), args);
    if (!p.waitForStarted(10000)) {
        if (err)
            *err = "cannot start " + argv[0];
        return -1;
    }
    // A child that reads its stdin sees end of file at once instead of waiting for input.
    p.closeWriteChannel();
    p.waitForFinished(180000);
    if (out)
        *out = p.readAllStandardOutput().toStdString();
    if (err)
        *err = p.readAllStandardError().toStdString();
    // A child ended by a signal gives -1, the same value as one that never started.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

namespace {

// Binds to port 0, so the kernel picks a free port, and reads the choice back. Returns 0 if that
// fails. The socket is closed before the server binds, so another process can take the port in
// between; the constructor therefore tries more than once.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Stops the server after the last test, failed or not.
class StopAtEnd : public ::testing::Environment {
  public:
    void TearDown() override { PgServer::Instance().Stop(); }
};
// googletest takes ownership of the environment. It must be registered before RUN_ALL_TESTS, which
// a namespace-scope initializer achieves.
[[maybe_unused]] auto* const g_stopAtEnd = ::testing::AddGlobalTestEnvironment(new StopAtEnd);

}  // namespace

PgServer& PgServer::Instance() {
    static PgServer server;
    return server;
}

// Without runAs_ the command stays as it is. With "12:34" it becomes setpriv --reuid=12 --regid=34
// --clear-groups -- and then argv; clearing the groups drops those inherited from root.
std::vector<std::string> PgServer::AsServerUser(std::vector<std::string> argv) const {
    if (runAs_.empty())
        return argv;
    const auto colon = runAs_.find(':');
    std::vector<std::string> wrapped = {"setpriv", "--reuid=" + runAs_.substr(0, colon),
                                        "--regid=" + runAs_.substr(colon + 1), "--clear-groups",
                                        "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

PgServer::PgServer() {
    const char* env = std::getenv("RAVEX_PG_BIN");
    bin_ = env ? env : "/usr/lib/postgresql/15/bin";
    for (const char* tool : {"initdb", "pg_ctl", "postgres", "psql"}) {
        if (!QFileInfo(QString::fromStdString(bin_ + "/" + tool)).isExecutable()) {
            missing_ = true;
            problem_ = "PostgreSQL 15 not installed (no " + bin_ + "/" + tool +
                       "; scripts/setup.sh installs postgresql-15): PostgreSQL cases skipped";
            return;
        }
    }
    // mkdtemp writes the chosen name into this array, so it can't be a string literal.
    char pattern[] = "/tmp/ravex-archive-pg-XXXXXX";
    if (!::mkdtemp(pattern)) {
        problem_ = "no temporary directory for the server";
        return;
    }
    dir_ = pattern;
    data_ = dir_ + "/data";
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            problem_ = "running as root and there is no user \"nobody\" to run PostgreSQL as";
            return;
        }
        runAs_ = std::to_string(nobody->pw_uid) + ":" + std::to_string(nobody->pw_gid);
        // mkdtemp gives the directory mode 0700, so the server's user must own it to create the
        // data, socket and log there.
        if (::chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            problem_ = "cannot give " + dir_ + " to nobody";
            return;
        }
    }
    std::string out, err;
    if (RunProgram(AsServerUser({bin_ + "/initdb", "-D", data_, "-U", superuser_, "--auth=trust",
                                 "--no-locale", "-E", "UTF8", "--no-sync"}),
                   &out, &err) != 0) {
        problem_ = "initdb failed: " + err;
        return;
    }
    for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
        port_ = FreePort();
        const std::string options =
            "-p " + std::to_string(port_) + " -k " + dir_ +
            " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=50";
        running_ =
            RunProgram(AsServerUser({bin_ + "/pg_ctl", "-D", data_, "-l", dir_ + "/server.log",
                                     "-w", "-t", "60", "-o", options, "start"}),
                       &out, &err) == 0;
        // A later attempt that succeeds leaves this text in place, so running_ and not problem_
        // tells whether the server is up.
        if (!running_)
            problem_ = "pg_ctl start failed: " + err;
    }
}

PgServer::~PgServer() {
    Stop();
}

void PgServer::Stop() {
    if (running_) {
        // Immediate mode skips the shutdown checkpoint, which is wasted on data deleted next.
        RunProgram(AsServerUser({bin_ + "/pg_ctl", "-D", data_, "-m", "immediate", "-w", "stop"}));
        running_ = false;
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        // The empty name makes a second Stop(), such as the destructor's, do nothing.
        dir_.clear();
    }
}

int PgServer::Psql(const std::string& database, const std::string& sql, std::string* out,
                   std::string* err) {
    return RunProgram({bin_ + "/psql", "-X", "-q", "-h", "127.0.0.1", "-p", std::to_string(port_),
                       "-U", superuser_, "-d", database, "-v", "ON_ERROR_STOP=1", "-tA", "-c", sql},
                      out, err);
}

// Unlike Psql, this sets no ON_ERROR_STOP, so the session goes on after a failed statement.
std::vector<std::string> PgServer::PsqlSession(const std::string& database) const {
    return {bin_ + "/psql", "-X", "-q",          "-h", "127.0.0.1", "-p", std::to_string(port_),
            "-U",           superuser_, "-d", database, "-tA"};
}

int PgServer::Dump(const std::string& database, std::string* out, std::string* err) {
    return RunProgram({bin_ + "/pg_dump", "-h", "127.0.0.1", "-p", std::to_string(port_), "-U", superuser_,
                       database},
                      out, err);
}

std::string PgServer::CreateDatabase(const std::string& name) {
    std::string err;
    // The quotes keep the name's case; the name itself must hold no double quote.
    if (Psql("postgres", "CREATE DATABASE \"" + name + "\"", nullptr, &err) != 0)
        return "CREATE DATABASE: " + err;
    return {};
}

}  // namespace ravex::archive::test
