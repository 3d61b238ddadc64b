// SPDX-License-Identifier: MIT
#pragma once

// A program of the project run as a child process, the one way the tests do
// it: started at once, talked to while it runs if the test wants, and read as
// a script would read it (exit status, standard output, standard error).
// Works in test programs with a QApplication and in ones without.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

namespace support {

// Bounds a wait for a child that should end or answer at once; only a fault
// reaches it.
inline constexpr int kChildGiveUpMs = 15000;

// Where a child's standard input comes from (a path, e.g. a terminal's; none:
// a pipe the test may close), whether its errors join its output, and the
// folder it starts in (none: the test's own).
struct Channels {
    QString input{};
    bool errorsInOutput = false;
    QString folder{};
};

struct Finished {
    int status = -1; // the exit code; -1 when it did not end by itself
    QByteArray out;
    QByteArray err;
};

class Child {
public:
    // `env` is the child's whole environment.
    Child(const QString& program, const QStringList& args,
          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
          const Channels& channels = {});
    // A child still running is killed.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    // Whether it has not ended yet, as far as the system knows now.
    [[nodiscard]] bool running();

    // Whether `wanted` came on standard output within the time given. All
    // output so far stays in out().
    bool waitForOut(const QByteArray& wanted, int ms = kChildGiveUpMs);
    [[nodiscard]] const QByteArray& out() const { return m_out; }

    // Writes to its standard input (the pipe, when Channels named no input).
    void write(const QByteArray& bytes) { m_process.write(bytes); }
    // Ends its standard input, as a closed pipe or Ctrl-D does; what was
    // written goes first.
    void closeInput() { m_process.closeWriteChannel(); }

    // Waits for it to end; a child that does not is a test failure, and is
    // killed.
    Finished finish(int ms = kChildGiveUpMs);

    // Runs the event loop (when there is one) and reads the child's output
    // until `done` holds, the child ended or the time is up; whether it held.
    bool waitUntil(const std::function<bool()>& done, int ms = kChildGiveUpMs);

private:
    QProcess m_process;
    QByteArray m_out;
};

// Runs the program to its end.
[[nodiscard]] Finished
run(const QString& program, const QStringList& args,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
    int ms = kChildGiveUpMs, const Channels& channels = {});

// The device the stand-in offers the panel, from its greeting's line
// "LMX23X6_COM1=<device> ..."; empty when that line did not come in time.
[[nodiscard]] QString offeredDevice(Child& standin, int ms = kChildGiveUpMs);

} // namespace support
