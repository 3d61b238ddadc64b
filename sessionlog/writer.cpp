// SPDX-License-Identifier: MIT
#include "writer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lmx {

namespace {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

// mkdir -p, the folders it makes private as XDG asks.
bool makeFolders(const std::string& path) {
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (at == std::string::npos) {
            return true;
        }
    }
}

} // namespace

bool logWanted() {
    const char* setting = std::getenv("LMX23X6_LOG");
    return !setting || std::strcmp(setting, "off") != 0;
}

std::expected<std::string, std::string> logFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        return std::string(state) + "/lmx23x6/log";
    }
    const std::string home = homeFolder();
    if (home.empty()) {
        return std::unexpected(std::string("the session log has no folder: neither HOME nor "
                                           "XDG_STATE_HOME is an absolute path; set one, or "
                                           "set LMX23X6_LOG=off"));
    }
    return home + "/.local/state/lmx23x6/log";
}

void pruneLogFolder(const std::string& folder, std::chrono::sys_days today, int keepDays) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return;
    }
    while (const dirent* item = ::readdir(dir)) {
        const auto day = dayOfLogFile(item->d_name);
        if (day && *day < today - std::chrono::days(keepDays)) {
            ::unlinkat(::dirfd(dir), item->d_name, 0);
        }
    }
    ::closedir(dir);
}

LogWriter::LogWriter(std::string folder, std::string program, Report report, Clock clock)
    : m_folder(std::move(folder))
    , m_program(std::move(program))
    , m_pid(::getpid())
    , m_report(std::move(report))
    , m_clock(std::move(clock)) {
    makeFolders(m_folder);
    const auto now = std::chrono::floor<std::chrono::seconds>(m_clock());
    // The local day, as the files are named.
    if (const auto today = dayOfLogFile(logDay(now) + ".log")) {
        pruneLogFolder(m_folder, *today);
    }
}

LogWriter::~LogWriter() {
    flush();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void LogWriter::add(std::string_view device, LogMark mark, std::string_view text) {
    m_clockText.set(m_clock());
    if (m_batch.empty()) {
        m_batchDay = m_clockText.day();
    }
    if (device != m_headDevice || m_head.empty()) {
        m_headDevice = device;
        m_head = entryHead(m_program, m_pid, device);
    }
    do {
        const std::string_view piece = text.substr(0, kLogTextLimit);
        appendEntry(m_batch, m_clockText.time(), m_head, mark, piece);
        text.remove_prefix(piece.size());
    } while (!text.empty());
}

void LogWriter::flush() {
    if (m_batch.empty()) {
        return;
    }
    if (openDay(m_batchDay)) {
        const ssize_t written = ::write(m_fd, m_batch.data(), m_batch.size());
        if (written != ssize_t(m_batch.size())) {
            // A short write is a full disk that took what fitted.
            failed(m_folder + "/" + m_day + ".log", written < 0 ? errno : ENOSPC);
        }
    }
    m_batch.clear();
}

void LogWriter::write(std::string_view device, LogMark mark, std::string_view text) {
    add(device, mark, text);
    flush();
}

bool LogWriter::openDay(const std::string& day) {
    if (m_fd >= 0 && day == m_day) {
        return true;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_day = day;
    const std::string path = m_folder + "/" + day + ".log";
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0 && errno == ENOENT && makeFolders(m_folder)) {
        // The folder was removed while the program ran.
        m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    if (m_fd < 0) {
        failed(path, errno);
        return false;
    }
    return true;
}

void LogWriter::failed(const std::string& path, int error) {
    if (m_reported) {
        return;
    }
    m_reported = true;
    if (m_report) {
        m_report("the session log cannot be written to " + path + ": " + std::strerror(error) +
                 "; carrying on without it (free some space or make the folder writable, or "
                 "set LMX23X6_LOG=off)");
    }
}

} // namespace lmx
