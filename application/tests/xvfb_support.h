#pragma once
// What the end-to-end tests under a virtual X server share: a missing tool skips the test, and
// under CI=true fails it, since a check that did not run proves nothing.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>
#include <initializer_list>
#include <string>

namespace chalkor::test {

inline bool inCi() {
    return qEnvironmentVariable("CI") == "true";
}

struct Finished {
    int exitCode = -1;
    QString output;
};

// Runs a program to its end, killed after `timeoutMs`. The output is stdout with stderr merged
// in; with `mergeErrors` false, stdout alone (a report to parse) and stderr only on failure.
inline Finished runProgram(
    const QString& program, const QStringList& arguments,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
    int timeoutMs = 120000, bool mergeErrors = true) {
    QProcess process;
    if (mergeErrors) process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Finished result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        result.output = "timed out: " + QString::fromLocal8Bit(process.readAllStandardOutput()) +
                        QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (!mergeErrors && result.exitCode != 0)
        result.output += QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// A program on the X server (the tests themselves run offscreen) with settings of its own under
// `home`.
inline QProcessEnvironment xcbEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.remove("QT_QPA_PLATFORMTHEME");
    return env;
}

// What an end-to-end test lacks of its oracles: the first missing program, or pikepdf; empty
// when everything is there.
inline std::string missingOracle(std::initializer_list<const char*> programs, bool pikepdf) {
    for (const char* program : programs)
        if (QStandardPaths::findExecutable(program).isEmpty())
            return std::string(program) + " is missing (scripts/deps.sh installs it)";
    if (pikepdf && runProgram("/usr/bin/python3", {"-c", "import pikepdf"},
                              QProcessEnvironment::systemEnvironment(), 30000)
                           .exitCode != 0)
        return "pikepdf is missing (scripts/deps.sh installs python3-pikepdf)";
    return {};
}

}  // namespace chalkor::test

#define SKIP_OR_FAIL(why)                                                  \
    do {                                                                   \
        if (::chalkor::test::inCi()) FAIL() << why << " (CI requires it)"; \
        GTEST_SKIP() << why;                                               \
    } while (0)
