// SPDX-License-Identifier: MIT
#include "console.h"

#include <QJsonDocument>
#include <cstdio>
#include <unistd.h>

namespace lmx::ctl {

Console::Console()
    : m_progressShown(::isatty(STDERR_FILENO) == 1) {}

void Console::out(const std::string& line) {
    wipeProgress();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    drawProgress();
}

void Console::json(const QJsonObject& object) {
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

void Console::jsonLine(const QJsonObject& object) {
    out(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
}

void Console::complain(const std::string& message) {
    note("lmx23x6ctl: " + message);
}

void Console::note(const std::string& text) {
    wipeProgress();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void Console::progress(std::string text) {
    if (!m_progressShown) {
        return;
    }
    wipeProgress();
    m_progress = std::move(text);
    drawProgress();
}

void Console::endProgress() {
    wipeProgress();
    m_progress.clear();
}

void Console::wipeProgress() {
    if (m_progressShown && !m_progress.empty()) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
}

void Console::drawProgress() {
    if (m_progressShown && !m_progress.empty()) {
        std::fputs(m_progress.c_str(), stderr);
        std::fflush(stderr);
    }
}

Console& console() {
    static Console c;
    return c;
}

} // namespace lmx::ctl
