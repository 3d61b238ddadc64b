// SPDX-License-Identifier: MIT
#pragma once

// stdout carries the results, stderr the one line that says what to do and,
// on a terminal, the progress of a sweep, which every result line first wipes.

#include <QJsonObject>
#include <string>

namespace lmx::ctl {

class Console {
public:
    Console();

    void out(const std::string& line);
    // One JSON document, indented, on stdout.
    void json(const QJsonObject& object);
    // One JSON object on one line of stdout, one of a stream (a sweep's steps).
    void jsonLine(const QJsonObject& object);
    // "lmx23x6ctl: message" on stderr.
    void complain(const std::string& message);
    // A line on stderr as it is, such as the panel's warning text.
    void note(const std::string& text);
    void progress(std::string text);
    void endProgress();

private:
    void wipeProgress();
    void drawProgress();

    bool m_progressShown;
    std::string m_progress;
};

// The one console of the program.
Console& console();

} // namespace lmx::ctl
