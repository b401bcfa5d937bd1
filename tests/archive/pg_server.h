// A throwaway PostgreSQL 15 server for the archive tests: initdb and pg_ctl
// in a temporary directory, on a free port of 127.0.0.1 and a socket in that
// directory. As root the server runs as "nobody" (PostgreSQL refuses root).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ravex::archive::test {

// Runs `argv` (no shell), stdout into `out` and stderr into `err`; the exit code, -1 if it did not
// run.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr,
               std::string* err = nullptr);

class PgServer {
  public:
    // Started on first use and stopped when the test program ends.
    static PgServer& Instance();

    // No PostgreSQL binaries: the PostgreSQL cases skip with this line.
    bool Missing() const { return missing_; }
    // Binaries there but the server did not start: the cases fail with this.
    bool Running() const { return running_; }
    const std::string& Problem() const { return problem_; }

    int port() const { return port_; }
    const std::string& superuser() const { return superuser_; }
    // A new empty database; empty on success, else the error.
    std::string CreateDatabase(const std::string& name);
    // psql -tA -c sql on `database`: exit code 0 on success.
    int Psql(const std::string& database, const std::string& sql, std::string* out = nullptr,
             std::string* err = nullptr);
    // The psql command line for `database` reading its SQL from stdin, for
    // a session a test keeps open (one holding a lock).
    std::vector<std::string> PsqlSession(const std::string& database) const;
    // pg_dump of `database` (plain SQL) into `out`: exit code 0 on success.
    int Dump(const std::string& database, std::string* out, std::string* err = nullptr);
    void Stop();

    ~PgServer();

  private:
    PgServer();
    std::vector<std::string> AsServerUser(std::vector<std::string> argv) const;

    std::string bin_;
    std::string dir_;
    std::string data_;
    int port_ = 0;
    std::string superuser_ = "ravex_test";
    std::string runAs_;  // "uid:gid" when root
    bool missing_ = false;
    bool running_ = false;
    std::string problem_;
};

}  // namespace ravex::archive::test
