// An environment variable set for one scope and put back as it was when the
// scope ends, however it ends (a failed ASSERT returns early).
#pragma once

#include <QtCore/QByteArray>

namespace ravex::archive::test {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)) {
        qputenv(name_, value);
    }
    ~ScopedEnv() {
        if (old_.isNull())
            qunsetenv(name_);
        else
            qputenv(name_, old_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    QByteArray old_;
};

}  // namespace ravex::archive::test
